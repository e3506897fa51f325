// The choice of body for the candle classes' steady loops.
#include "tavelo/fast/candle_exact.hpp"

#include "tavelo/fast/framework.hpp"

#include "candle_levels.hpp"

namespace tavelo {

// Hands each steady loop to the portable or AVX2 body picked for the processor level at every
// call, passing the arguments through untouched. The bodies give the same bits, so the choice
// affects speed only. A null ok skips the bar checks. Otherwise out and any carry are already
// overwritten when *ok comes back false, so the caller has to discard them.
double atr_exact_steady(const double* h, const double* l, const double* c, double* out,
                        std::size_t begin, std::size_t end, double prev, double atr, double pm1,
                        double inv, bool* ok) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::atr_exact_steady,
                                           fast::avx2::atr_exact_steady);
    return body(h, l, c, out, begin, end, prev, atr, pm1, inv, ok);
}

// out gets the percentage, but the return value is the plain average, ready to go in as atr for
// the next range: with an average of 2 and a close of 50, out[i] is 4 and 2 is carried on.
double natr_exact_steady(const double* h, const double* l, const double* c, double* out,
                         std::size_t begin, std::size_t end, double prev, double atr, double pm1,
                         double inv, bool* ok) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::natr_exact_steady,
                                           fast::avx2::natr_exact_steady);
    return body(h, l, c, out, begin, end, prev, atr, pm1, inv, ok);
}

void adosc_exact_steady(const double* h, const double* l, const double* c, const double* v,
                        double* out, std::size_t begin, std::size_t end, double* carry,
                        const double* coef, bool* ok) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::adosc_exact_steady,
                                           fast::avx2::adosc_exact_steady);
    body(h, l, c, v, out, begin, end, carry, coef, ok);
}

void force_exact_steady(const double* c, const double* v, double* out, std::size_t begin,
                        std::size_t end, double* carry, double alpha, double oma, bool* ok) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::force_exact_steady,
                                           fast::avx2::force_exact_steady);
    body(c, v, out, begin, end, carry, alpha, oma, ok);
}

}  // namespace tavelo
