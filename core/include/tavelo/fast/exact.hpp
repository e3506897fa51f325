// The steady loops of the exact batches, in the body of the current processor
// level: the same operations in the same order at every level (a fused
// multiply-add is one instruction above level 0 and a library call at level
// 0, correctly rounded either way), so the level never changes a bit.
#pragma once

#include <cstddef>
#include <span>

namespace tavelo {

// Whether every value has 0 < |v| <= limit (NaN failing).
bool nonzero_within(std::span<const double> v, double limit);
// How many values are not 0.
std::size_t count_nonzero(std::span<const double> v);

// A seeded exponential stage over x[begin .. end): out[i] the stage's answer
// (NaN for a non-finite input, which leaves the stage alone). Returns the
// stage's value afterwards.
double ema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                        double value, double alpha, double oma);

// Two (DEMA) or three (TEMA) seeded stages of one period over x[begin .. end),
// e their values, updated; out[i] the combined answer or NaN, exactly as
// dema_update / tema_update.
void dema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                       double* e, double alpha, double oma);
void tema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                       double* e, double alpha, double oma);

// T3's six seeded stages over x[begin .. end), e their values, updated; out[i]
// the answer or NaN, exactly as t3_update; c = (c1, c2, c3, c4). *last gets the
// latest answer; answers whether there was one.
bool t3_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end, double* e,
                     double alpha, double oma, const double* c, double* last);

// ZLEMA's seeded average over x[begin .. end) with its full ring of the last cap
// finite inputs, oldest at head; out[i] exactly as zlema_update. *value (the
// average) updated; answers the ring's new head.
std::size_t zlema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                               double* ring, std::size_t cap, std::size_t head, double* value,
                               double alpha, double oma);

// MACD rows of out from row begin once the three averages are seeded, up to
// the first input that is not within limit (|v| <= limit, so NaN is not), or
// to end; answers that input's index (end when every input is within). limit
// must keep the lines finite. avg = (fast, slow, signal), updated; coef the
// (alpha, 1 - alpha) pairs of fast, slow and signal. With stream the level
// may write the rows with streaming stores, which the caller fences
// (stream_rows.hpp).
std::size_t macd_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                              double* avg, const double* coef, bool stream, double limit);

// ElderImpulse's codes over x[begin .. end) once its MACD takes the steady
// loop above and its average is seeded, up to the first input that is not
// within limit; answers that input's index (end when every input is within).
// avg = (fast, slow, signal, average), coef their (alpha, 1 - alpha) pairs,
// prev = (average, histogram) of the row before; all updated.
std::size_t impulse_exact_steady(const double* x, double* out, std::size_t begin,
                                 std::size_t end, double* avg, const double* coef, double* prev,
                                 double limit);

}  // namespace tavelo
