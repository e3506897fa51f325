// AVX2 body of the skewness kernel.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::avx2 {

bool skewness_body(const double* v, std::size_t a, std::size_t n, double* scratch,
                   double* out) {
    return bodies::skewness_body<Avx2Lanes>(v, a, n, scratch, out);
}

}  // namespace tavelo::fast::avx2
#endif
