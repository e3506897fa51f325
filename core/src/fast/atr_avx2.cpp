// AVX2 body of the ATR kernel (levels 1 and 2).
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies.hpp"

namespace tavelo::fast::avx2 {

bool atr_body(const double* h, const double* l, const double* c, double* out,
              std::size_t begin, std::size_t len, double* atr, double alpha, double beta) {
    return bodies::atr_body<Avx2Lanes>(h, l, c, out, begin, len, atr, alpha, beta);
}

}  // namespace tavelo::fast::avx2
#endif
