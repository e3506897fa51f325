// The midpoints of high/low column pairs (a window's extremes, a bar's high
// and low), safe_midpoint's bits two at a time.
#pragma once

#include <cstddef>
#include <type_traits>

#include "tavelo/blocks/sorted_window.hpp"
#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/blocks/window_extremes.hpp"

namespace tavelo {

// The largest magnitude two values may have for (a + b) * 0.5 not to overflow.
inline constexpr double MIDPOINT_HALF_MAX = 8.988465674311579e307;

// safe_midpoint of each hi[k], lo[k] into out[k], k < m (hi[k] >= lo[k]), two
// at a time: (hi + lo) * 0.5 while every value is within half the float
// range, the guarded formula for the whole chunk once one is not.
inline void midpoints(const double* hi, const double* lo, std::size_t m, double* out) {
    using namespace detail;
    constexpr double HALF_MAX = MIDPOINT_HALF_MAX;
    lane_mask ok = lanes_all();
    lanes_map(m, out, [hi, lo, &ok](auto at) {
        const auto a = bar_col(hi, at);
        const auto b = bar_col(lo, at);
        if constexpr (std::is_same_v<decltype(at), std::size_t>) {
            return safe_midpoint(a, b);
        } else {
            ok = lanes_and(ok, lanes_and(lanes_le(a, lanes_const(a, HALF_MAX)),
                                         lanes_ge(b, -HALF_MAX)));
            return (a + b) * 0.5;
        }
    });
    if (lanes_pass(ok)) return;
    lanes_map(m, out, [hi, lo](auto at) {
        const auto a = bar_col(hi, at);
        const auto b = bar_col(lo, at);
        const auto half = lanes_const(a, 0.5);
        return lanes_pick(lanes_and(lanes_abs_le(a, HALF_MAX), lanes_abs_le(b, HALF_MAX)),
                          (a + b) * half, a * half + b * half);
    });
}

}  // namespace tavelo
