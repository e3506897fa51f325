// The column batch over high and low whose bars are checked as the candle
// (m, high, low, m, 0) with m the overflow-safe midpoint of high and low (the
// Fibonacci tools' rows, the initial balance's bars). The checks run a chunk of
// bars at a time, two bars per vector operation (valid_runs.hpp); the first bad
// bar ends the call with InvalidCandle and the candle rule's message, after the
// runs of bars before it. Column lengths are compared by the caller beforehand.
#pragma once

#include <cstddef>
#include <span>

#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint
#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// Whether the bar (m, high, low, m, 0) passes the candle checks, for one bar
// (doubles) or two (vectors): m is safe_midpoint(high, low), worked out lane by
// lane with the same operations. With high and low finite, m is finite too, and
// low <= m <= high holds exactly when the candle's order checks hold.
template <class V>
inline auto midpoint_bar_passes(V h, V l) {
    using namespace detail;
    constexpr double HALF_MAX = 8.988465674311579e307;
    const auto small = lanes_and(lanes_abs_le(h, HALF_MAX), lanes_abs_le(l, HALF_MAX));
    const V m = lanes_pick(small, (h + l) * 0.5, h * 0.5 + l * 0.5);
    return lanes_and(lanes_and(lanes_finite(h), lanes_finite(l)),
                     lanes_and(lanes_le(l, m), lanes_le(m, h)));
}

// The candle rule's message for such a bar; nullptr when it passes.
inline const char* midpoint_bar_message(double high, double low) {
    const double m = safe_midpoint(high, low);
    return candle_check(m, high, low, m, 0.0);
}

// run(i0, i1) gets consecutive runs of passing bars, in order; the first bad
// bar ends the call with InvalidCandle after the runs before it.
template <class Run>
Result<void> hl_midpoint_runs(std::span<const double> high, std::span<const double> low,
                              Run&& run) {
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    const double *h = high.data(), *l = low.data();
    const std::size_t bad = valid_runs(
        n, [&](auto at) { return midpoint_bar_passes(bar_col(h, at), bar_col(l, at)); }, run);
    if (bad < n) return fail(CoreError::invalid_candle(midpoint_bar_message(h[bad], l[bad])));
    return {};
}

}  // namespace tavelo
