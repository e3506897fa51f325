// The vectorised kernels of the rolling statistics built on shifted sums:
// Bollinger bands, Pearson correlation and skewness. Each slides the window's
// sums about a shift through the fixed four-lane scan, in blocks of one window
// length, moving the shift to the window mean at every block start and taking
// the sums afresh from the input every RESUM_LAPS blocks (every block for a
// window below 16). Beside the sums each keeps an estimate of their rounding
// error (DBL_EPSILON x the magnitudes of the terms added and removed since the
// sums were taken afresh); a row whose estimate exceeds 2^-30 of the central
// moment its answer divides by takes the sums afresh from its own window and
// starts a new block there, and a call that would need more than a few such
// re-sums per window answers false, for the exact road. Their values equal
// the exact rule's to rounding and are the same at every processor level.
#pragma once

#include <cstddef>
#include <span>

#include "tavelo/blocks/bollinger_state.hpp"

namespace tavelo {

// Rows p - 1 .. n - 1 of (upper, middle, lower, stddev) of x into out (4 n
// values, n = x.size() >= p >= 1), rows 0 .. p - 2 NaN; scratch holds at
// least 2 p values. x[0 .. p - 1] must be within FAST_ABS_LIMIT; the others
// are scanned as they are read, and false (out then holds nothing of use)
// when one is beyond it or the guard's budget of re-sums runs out. Touches no
// state.
bool bollinger_fast_kernel(std::span<const double> x, std::span<double> scratch,
                           std::span<double> out, std::size_t p, double k);

// BollingerBands.batch_fast: on a fresh state with at least `period` inputs,
// every |x| <= FAST_ABS_LIMIT, the kernel above, then the state of a fresh
// object fed the last `period` inputs; otherwise (or when the kernel answers
// false) batch_bands.
void bollinger_batch_fast(BollingerState& s, std::span<const double> x, std::span<double> out);

// The fast road of the rolling correlation over windows of n >= 2 pairs, for
// a fresh object and a = x.size() >= n: false, with out of no use, when x
// or y holds a value beyond FAST_ABS_LIMIT (or NaN) or the guard's budget of
// re-sums runs out; else out[0 .. n - 2] NaN, the correlations after, and
// true. The caller rebuilds its state.
bool pearson_fast_values(std::span<const double> x, std::span<const double> y,
                         std::span<double> out, std::size_t n);

// The same for the rolling population skewness over windows of n >= 3 values.
bool skewness_fast_values(std::span<const double> v, std::span<double> out, std::size_t n);

}  // namespace tavelo
