// The steady loops of the candle classes' exact batches, in the body of the
// current processor level: the same operations in the same order at every
// level (a fused multiply-add is one instruction above level 0 and a library
// call at level 0, correctly rounded either way), so the level never changes
// a bit.
#pragma once

#include <cstddef>

namespace tavelo {

// Bars begin .. end - 1 of checked high, low, close columns through a seeded
// ATR rule (AtrState::update once seeded): prev is the close before bar
// begin, atr the average; out[i] the average after bar i. Answers the average
// after the last bar. With ok (else nullptr) the bars need no check
// beforehand: *ok tells whether every bar passed hlc_bar_passes, and only then
// are the values and the answer the rule's.
double atr_exact_steady(const double* h, const double* l, const double* c, double* out,
                        std::size_t begin, std::size_t end, double prev, double atr, double pm1,
                        double inv, bool* ok = nullptr);
// The same with out[i] the NATR value of bar i: (atr * 100) / close, 0.0 for
// a close of 0.0.
double natr_exact_steady(const double* h, const double* l, const double* c, double* out,
                         std::size_t begin, std::size_t end, double prev, double atr, double pm1,
                         double inv, bool* ok = nullptr);

// ChaikinOscillator's seeded steps over bars begin .. end - 1 of high, low,
// close, volume columns (chaikin_oscillator_update once both averages are
// seeded): carry = (adl, fast, slow), updated; coef = (fast alpha, fast 1 -
// alpha, slow alpha, slow 1 - alpha); out[i] the oscillator or NaN. With ok
// (else nullptr) the bars need no check beforehand: *ok tells whether every
// bar passed the candle checks (open = close), and only then are the values
// and carry the steps'.
void adosc_exact_steady(const double* h, const double* l, const double* c, const double* v,
                        double* out, std::size_t begin, std::size_t end, double* carry,
                        const double* coef, bool* ok = nullptr);

// ForceIndex's seeded steps over bars begin .. end - 1 of close and volume
// columns (the step once the average is seeded): carry = (previous close,
// average), updated; out[i] the average or NaN. With ok (else nullptr) the
// bars need no check beforehand: *ok tells whether every bar passed the
// close-and-volume checks, and only then are the values and carry the steps'.
void force_exact_steady(const double* c, const double* v, double* out, std::size_t begin,
                        std::size_t end, double* carry, double alpha, double oma,
                        bool* ok = nullptr);

}  // namespace tavelo
