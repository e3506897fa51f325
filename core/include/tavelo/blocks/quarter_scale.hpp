// Levels linear in a bar's prices (sums of the prices times constants), for
// bars near the float maximum: worked out as written, an intermediate sum of up
// to four prices can overflow although the level itself fits. Then the levels
// are worked out from the bar in quarters and scaled back; both scalings are
// exact, so a level that fits comes out finite, and every bar whose levels are
// all finite keeps the arithmetic as written.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "tavelo/candle.hpp"

namespace tavelo {

// A bar whose four prices are at most this in magnitude has finite levels: each
// level is a sum of a few prices times constants of at most a few units, far
// below the float maximum, so the levels' own check is skipped for it.
inline constexpr double QUARTER_SCALE_UNNEEDED = 0x1p1000;

// `levels(const Candle&)` answers std::array<double, K>: a function, or a
// callable that calls one directly (so that it can be inlined).
template <std::size_t K, class Levels>
[[gnu::always_inline]] inline std::array<double, K> levels_at_quarter_scale_if_needed(
    Levels&& levels, const Candle& c) {
    constexpr double B = QUARTER_SCALE_UNNEEDED;
    if (std::fabs(c.open) <= B && std::fabs(c.high) <= B && std::fabs(c.low) <= B &&
        std::fabs(c.close) <= B) [[likely]]
        return levels(c);
    std::array<double, K> out = levels(c);
    for (double v : out) {
        if (std::isfinite(v)) continue;
        Candle quarter = c;
        quarter.open = c.open * 0.25;
        quarter.high = c.high * 0.25;
        quarter.low = c.low * 0.25;
        quarter.close = c.close * 0.25;
        out = levels(quarter);
        for (double& x : out) x = x * 4.0;
        return out;
    }
    return out;
}

}  // namespace tavelo
