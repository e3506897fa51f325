// AVX2 body of the Bollinger kernel.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::avx2 {

bool bollinger_body(const double* x, std::size_t n, double* scratch, double* out,
                    std::size_t p, double k) {
    return bodies::bollinger_body<Avx2Lanes>(x, n, scratch, out, p, k);
}

}  // namespace tavelo::fast::avx2
#endif
