// The linearly weighted window: weights 1 (oldest) to n (newest), divided by
// n (n + 1) / 2. Two running sums (plain and weighted) make each full-window
// step O(1); both are recomputed exactly from the window every RESUM_LAPS laps.
//
// Embedded by WMA, HMA (three of them) and by other families' weighted kinds.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct WmaState {
    std::vector<double> window;    // ring of the latest inputs, zero-filled when built
    std::uint64_t period = 1;      // n, validated by the caller (1..MAX_PERIOD)
    std::uint64_t head = 0;        // next write slot; the oldest value once full
    std::uint64_t filled = 0;      // values held, 0..n
    double weighted_sum = 0.0;     // sum of k x (k-th oldest value); valid once full
    double sum = 0.0;              // running plain sum of the held values
    double divisor = 1.0;          // n (n + 1) / 2, exact for every accepted n
    std::uint64_t laps = 0;        // wraps of head since the window filled or the last re-sum
    // Beside the sums: how many held values are non-zero (an all-zero window
    // has sums of exactly 0.0, whatever rounding the rolling updates left), and
    // how many more inputs until a non-finite sum is rebuilt from the window
    // (0 when the sums are finite): an overflow does not outlive its term.
    std::uint64_t nonzero = 0;
    std::uint64_t stale = 0;

    // n must already be validated (1..MAX_PERIOD).
    explicit WmaState(std::uint64_t n = 1)
        : window(n, 0.0),
          period(n),
          divisor(((1.0 + static_cast<double>(n)) * static_cast<double>(n)) * 0.5) {}

    bool empty() const { return filled == 0; }
    bool full() const { return filled == period; }
    void reset() {
        head = filled = laps = nonzero = stale = 0;
        weighted_sum = 0.0;
        sum = 0.0;
    }
    OptDouble value() const {
        if (filled != period) return std::nullopt;
        return weighted_sum / divisor;
    }
    // Both sums afresh from the window, oldest first, each from -0.0: first the
    // plain sum, then the weighted one. Leaves laps alone. Answers the position
    // (0 the oldest) of the first held value at which either sum overflowed, or
    // `filled` when both stayed finite.
    std::uint64_t recompute();
    // The bookkeeping that ends every finite step: the all-zero and the
    // overflow repairs described above.
    void settle() {
        if (nonzero == 0) {
            sum = 0.0;
            weighted_sum = 0.0;
            stale = 0;
            return;
        }
        if (finite(sum) && finite(weighted_sum)) {
            stale = 0;
            return;
        }
        // Waiting for the value that overflowed the window's own sums to leave.
        if (stale != 0 && --stale != 0) return;
        // Non-finite rolling sums are rebuilt from the window at once (the
        // rolling order of operations can overflow where the window's sums do
        // not); if the window's sums overflow too, they are rebuilt again on the
        // input that pushes out the value at which they did.
        const std::uint64_t at = recompute();
        stale = (finite(sum) && finite(weighted_sum)) ? 0 : (period - filled) + at + 1;
    }
};

// The step of a full window for a finite x, without the checks of wma_update;
// shared by wma_update and the steady loops of the exact batches.
inline double wma_full_step(WmaState& s, double x) {
    const std::uint64_t n = s.period;
    const double oldest = s.window[s.head];
    s.window[s.head] = x;
    const double old_sum = s.sum;
    s.weighted_sum = (static_cast<double>(n) * x) + (s.weighted_sum - old_sum);
    s.sum = x + (old_sum - oldest);
    s.nonzero += (x != 0.0);
    s.nonzero -= (oldest != 0.0);
    if (++s.head == n) {
        s.head = 0;
        if (++s.laps == RESUM_LAPS) {
            s.recompute();
            s.laps = 0;
        }
    }
    s.settle();
    return s.weighted_sum / s.divisor;
}

OptDouble wma_update(WmaState& s, double x);
// Whole-series run: out[i] is the step's answer for x[i], or NaN. Bit for bit
// the outputs and final state of wma_update fed one input at a time.
void wma_batch_exact(WmaState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
