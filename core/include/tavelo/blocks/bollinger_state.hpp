// The Bollinger step: the mean of the last n prices with bands `multiplier`
// population standard deviations around it, and that deviation itself.
//
// The window's sums are kept over the offsets from a shift K (RecenteredSums
// with s1, s2), K moved to the window mean and the sums re-summed every n
// accepted inputs; the first value therefore always comes from fresh sums.
// Embedded by BollingerBands, the Bollinger-derived measures (bandwidth, %B,
// double bands, the squeeze) and the volatility regimes.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

struct BollingerState {
    FixedRing<double> window;  // the last accepted prices, oldest first
    std::uint64_t period;      // n, validated by the owner (1..MAX_PERIOD)
    double multiplier;         // band width in standard deviations
    RecenteredSums sums;       // K, S1 = sum (v - K), S2 = sum (v - K)^2

    BollingerState(std::uint64_t n, double mult) : window(n), period(n), multiplier(mult) {}

    bool full() const { return window.full(); }
    bool fresh() const { return window.empty() && !sums.reference_set; }
    // Empty window, no shift; period and multiplier stay.
    void reset() {
        window.clear();
        sums.reset();
    }
};

// The band-width rule of the band classes: a multiplier must be finite and
// greater than zero (a positive subnormal passes).
inline Result<void> check_multiplier(double m) {
    if (!(m > 0.0) || !std::isfinite(m)) return fail(CoreError::non_positive_multiplier());
    return {};
}

// (upper, middle, lower, stddev) of a full window.
using BollingerRow = std::array<double, 4>;

// Population standard deviation of the n held values from the shifted sums:
// sqrt(max(S2 / n - (S1 / n)^2, 0)), a NaN variance giving 0.
inline double bollinger_stddev(const RecenteredSums& s, double n) {
    return std::sqrt(recentered_variance(s, n));
}

// One input. A NaN or infinite x answers none and changes nothing; otherwise x
// enters the window and, once n values are held, the row of the window:
// d = S1 / n, middle = K + d, w = multiplier * stddev, upper = middle + w,
// lower = middle - w.
inline std::optional<BollingerRow> bollinger_update(BollingerState& s, double x) {
    if (!finite(x)) return std::nullopt;
    recentered_push<2>(s.sums, s.window, x);
    if (!s.window.full() || s.sums.lost) return std::nullopt;
    const double n = static_cast<double>(s.period);
    const double d = s.sums.s1 / n;
    const double stddev = bollinger_stddev(s.sums, n);
    const double middle = s.sums.reference + d;
    const double w = s.multiplier * stddev;
    return BollingerRow{middle + w, middle, middle - w, stddev};
}

// The step over a whole series: four values per input in `out` (row-major),
// the row or four NaN. Leaves the state where the same updates leave it.
void batch_bands(BollingerState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
