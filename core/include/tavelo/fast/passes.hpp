// Whole-series passes that several vectorised kernels reuse. Each runs the
// body of the current processor level; every level gives the same bits.
#pragma once

#include <cstddef>
#include <span>

namespace tavelo {

// out[i] = s x (x[i - n + 1] + ... + x[i]) for i = n - 1 .. a - 1, a = x.size()
// (a >= n, out as long as x); out[0 .. n - 2] are left alone. The sum slides
// through a four-lane scan and is taken afresh from the window at the start
// of every lap of RESUM_LAPS x n outputs; a window of zeros alone sums to
// exactly 0.0.
void rolling_sum_pass(std::span<const double> x, std::span<double> out, std::size_t n, double s);

// With out[i] holding the plain window sums of x for i >= n - 1 (as
// rolling_sum_pass leaves them with s = 1.0), replaces each of them with the
// weighted window sum (weights 1 oldest .. n newest) divided by n (n + 1) / 2.
void weighted_sum_pass(std::span<const double> x, std::span<double> out, std::size_t n);

// y <- alpha x x[i] + beta x y for i = k .. a - 1, writing out[i] (out as long
// as x), eight outputs at a time from the carry and the group's own inputs,
// the last 0 to 7 one at a time; no fused multiply-add. Returns the last y.
double ema_block_scan(std::span<const double> x, std::span<double> out, std::size_t k, double y,
                      double alpha, double beta);

}  // namespace tavelo
