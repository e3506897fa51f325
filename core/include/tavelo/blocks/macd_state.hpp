// The MACD record: a fast and a slow exponential average of the input, whose
// difference is the MACD line, and an exponential average of that line, the
// signal line. The histogram is the line minus the signal.
//
// Shared by MACD, MACDFIX, MacdHistogram and ElderImpulse (which holds one),
// and the exact fallback of the vectorised MACD kernel.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"

namespace tavelo {

struct MacdState {
    std::optional<std::array<double, 3>> last_output;  // (line, signal, histogram)
    EmaState fast;                // average of the inputs, period `fast_period`
    EmaState slow;                // average of the inputs, period `slow_period`
    EmaState signal;              // average of the MACD line, period `signal_period`
    std::uint64_t fast_period;    // periods validated by the owner: fast < slow,
    std::uint64_t slow_period;    // each 1..MAX_PERIOD
    std::uint64_t signal_period;

    MacdState(std::uint64_t f, std::uint64_t s, std::uint64_t g)
        : fast(f), slow(s), signal(g), fast_period(f), slow_period(s), signal_period(g) {}

    // No input taken since build or reset.
    bool fresh() const {
        return !last_output && fast.fresh() && slow.fresh() && signal.fresh();
    }
    void reset() {
        last_output.reset();
        fast.reset();
        slow.reset();
        signal.reset();
    }
    // Finite inputs up to and including the first output.
    std::uint64_t warmup() const { return slow_period + signal_period - 1; }
    // Takes the three averages (fast, slow, signal) a steady loop leaves, and
    // the row they make as the last output.
    void take_averages(const double* avg) {
        fast.value = avg[0];
        slow.value = avg[1];
        signal.value = avg[2];
        const double line = avg[0] - avg[1];
        last_output = std::array<double, 3>{line, avg[2], line - avg[2]};
    }
};

// Validates the three periods in the MACD order: any zero is PeriodZero, then
// fast >= slow, then any above MAX_PERIOD.
Result<void> macd_check_periods(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal);

// One input: (line, signal, histogram) once the signal average is seeded; none
// while warming up, for a non-finite x (nothing changes) and for a non-finite
// line (the fast and slow averages have advanced, the signal has not).
std::optional<std::array<double, 3>> macd_update(MacdState& s, double x);

// Whole series into rows (line, signal, histogram) of `out` (3 n values), three
// NaN where there is no output. Bit for bit the rows and final state of
// macd_update fed one input at a time. A fresh state seeds in a branch-free
// loop; once the three averages are seeded (after this batch's seeding or an
// earlier call's), every run of inputs within 1e300 takes the same branch-free
// steady loop, whatever the state's history.
void batch_macd(MacdState& s, std::span<const double> x, std::span<double> out);

// Inputs within this size take batch_macd's steady loop.
inline constexpr double MACD_STEADY_INPUT_LIMIT = 1e300;

// Whether batch_macd would run its steady loop over the next inputs within
// MACD_STEADY_INPUT_LIMIT: the three averages seeded and small.
bool macd_steady(const MacdState& s);

}  // namespace tavelo
