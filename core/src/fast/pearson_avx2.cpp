// AVX2 body of the Pearson correlation kernel.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::avx2 {

bool pearson_body(const double* x, const double* y, std::size_t a, std::size_t n,
                  double* out) {
    return bodies::pearson_body<Avx2Lanes>(x, y, a, n, out);
}

}  // namespace tavelo::fast::avx2
#endif
