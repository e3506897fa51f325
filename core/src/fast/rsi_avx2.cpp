// AVX2 bodies of the RSI kernel and of the exact RSI batch's steady loop.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies.hpp"

namespace tavelo::fast::avx2 {

bool rsi_body(const double* x, double* out, std::size_t begin, std::size_t len, double* avg,
              double alpha, double beta) {
    return bodies::rsi_body<Avx2Lanes>(x, out, begin, len, avg, alpha, beta);
}

void rsi_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                      double* carry, double period_minus_one, double inv_period) {
    bodies::rsi_exact_steady<Avx2Lanes>(x, out, begin, end, carry, period_minus_one, inv_period);
}

}  // namespace tavelo::fast::avx2
#endif
