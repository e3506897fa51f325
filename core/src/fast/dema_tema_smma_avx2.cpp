// AVX2 bodies of the DEMA and TEMA kernels (the SMMA kernel runs the shared
// ema_block_scan of its level).
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies.hpp"

namespace tavelo::fast::avx2 {

bool dema_body(const double* x, double* y, std::size_t len, std::size_t n, double a, double b,
               double* e) {
    return bodies::dema_body<Avx2Lanes>(x, y, len, n, a, b, e);
}

bool tema_body(const double* x, double* y, std::size_t len, std::size_t n, double a, double b,
               double* e) {
    return bodies::tema_body<Avx2Lanes>(x, y, len, n, a, b, e);
}

}  // namespace tavelo::fast::avx2
#endif

