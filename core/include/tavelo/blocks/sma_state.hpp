// The simple-moving-average window: the most reused block of the library.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct SmaState {
    std::vector<double> window;   // ring of the latest inputs, zero-filled when built
    std::uint64_t period = 0;     // n, validated by the caller
    std::uint64_t head = 0;       // next write slot; the oldest value once full
    std::uint64_t filled = 0;     // values held, 0..n
    double sum = 0.0;             // running sum of the held values
    std::uint64_t since_resum = 0;  // finite inputs since build, reset or re-sum
    // Beside the sum: how many held values are non-zero (an all-zero window has
    // a sum of exactly 0.0, whatever rounding the rolling updates left), and how
    // many more inputs until a non-finite sum is rebuilt from the window again (0
    // while the sum is finite): an overflow does not outlive the term that caused it.
    std::uint64_t nonzero = 0;
    std::uint64_t stale = 0;

    // n must already be validated (1..MAX_PERIOD).
    explicit SmaState(std::uint64_t n = 1) : window(n, 0.0), period(n) {}

    bool fresh() const { return filled == 0 && since_resum == 0; }
    bool full() const { return filled == period; }
    void reset() { head = filled = since_resum = nonzero = stale = 0; sum = 0.0; }
    OptDouble value() const {
        if (filled != period) return std::nullopt;
        return sum / static_cast<double>(period);
    }
    // Exact sum of the window, oldest first, from -0.0. Answers the position
    // (0 the oldest) of the held value at which that sum overflowed, or `filled`
    // when it stayed finite.
    std::uint64_t resum();
    // The repairs that end every finite step (see nonzero and stale above).
    void settle() {
        if (nonzero == 0) {
            sum = 0.0;
            stale = 0;
            return;
        }
        if (finite(sum)) {
            stale = 0;
            return;
        }
        // Waiting for the value that overflowed the window's own sum to leave.
        if (stale != 0 && --stale != 0) return;
        // A non-finite running sum is rebuilt from the window at once (the
        // rolling order of operations can overflow where the window's sum does
        // not); if the window's sum overflows too, it is rebuilt again on the
        // input that pushes out the value at which it did.
        const std::uint64_t keep = since_resum;
        const std::uint64_t at = resum();
        since_resum = keep;
        stale = finite(sum) ? 0 : (period - filled) + at + 1;
    }
};

// The general step: warming up, non-finite inputs, re-summations and repairs.
OptDouble sma_step(SmaState& s, double x);

// One input. The full-window step of the common case (finite input, no repair
// pending, no re-summation due) is inline; it performs exactly the operations
// of the general step, which handles everything else.
inline OptDouble sma_update(SmaState& s, double x) {
    const std::uint64_t n = s.period;
    if (s.filled == n && s.stale == 0 && finite(x) && s.since_resum + 1 < RESUM_LAPS * n) {
        const double oldest = s.window[s.head];
        s.sum = (s.sum - oldest) + x;
        s.window[s.head] = x;
        s.nonzero = s.nonzero - (oldest != 0.0) + (x != 0.0);
        s.head = (s.head + 1 == n) ? 0 : s.head + 1;
        s.since_resum += 1;
        if (s.nonzero == 0 || !finite(s.sum)) s.settle();
        return s.sum / static_cast<double>(n);
    }
    return sma_step(s, x);
}

// update's steps over a column: the side-by-side stretches between two
// re-summations run four to a 256-bit vector where the processor has them
// (cpu_level() >= 1), two to a 128-bit one elsewhere, with the same outputs
// and state either way.
void sma_batch_exact(SmaState& s, std::span<const double> x, std::span<double> out);

// As sma_batch_exact, but out[i] = from[i] - the mean of step i, MISSING
// where the mean is missing: an average's difference from another column in
// the same pass. from has out's length and shares no memory with it, unless
// it is out itself.
void sma_batch_exact_less(SmaState& s, std::span<const double> x, std::span<const double> from,
                          std::span<double> out);

}  // namespace tavelo
