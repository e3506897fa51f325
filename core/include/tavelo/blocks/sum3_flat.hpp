// Flat windows of bars as their quotes see them: a window is flat when the
// max - min of its bars' exact h + l + c lies within the band (sum_order.hpp)
// of its largest price in magnitude, 3 units in the last place of it. Its
// typical prices can then round apart by units in the last place though the
// quotes behind them tie, and a deviation of them would be that residue.
//
// The test reads every bar of the window, so a stream asks it only where the
// window may be flat: where each bar lies within 4 bands of the one before
// (sum3_near). For bars of no negative price that is necessary: in a flat
// window every price is below 4 times each bar's high, so the window's band is
// at most 4 times any pair's, and each pair lies within it.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/sum_order.hpp"

namespace tavelo {

namespace detail {

// The sign of the exact (h + l + c) - (ph + pl + pc) less `less`; no partial
// sum may overflow.
inline int sum3_exact_sign(const std::array<double, 3>& x, const std::array<double, 3>& p,
                           double less) {
    return exact_sum_sign(std::array<double, 7>{x[0], x[1], x[2], -p[0], -p[1], -p[2], -less});
}

// sum3_flat for any prices: the bars ordered by exact comparisons.
template <class Bar>
[[gnu::noinline]] bool sum3_flat_exact(std::size_t n, Bar bar, const double* extra) {
    std::array<double, 3> lo = bar(0), hi = lo;
    double big = 0.0;
    const auto take = [&](const std::array<double, 3>& b) {
        if (!std::isfinite((b[0] + b[1]) + b[2])) return false;
        if (sum3_exact_sign(b, hi, 0.0) > 0) hi = b;
        if (sum3_exact_sign(b, lo, 0.0) < 0) lo = b;
        return true;
    };
    for (std::size_t k = 0; k < n; ++k) {
        const std::array<double, 3> b = bar(k);
        big = std::fmax(big, largest3(b[0], b[1], b[2]));
        if (!take(b)) return false;
    }
    // The exact sums' partial sums stay far from overflow below this.
    if (!(big <= 0x1p1020)) return false;
    if (extra && !(std::fabs(*extra) <= 0x1p1020 && take({*extra, *extra, *extra}))) return false;
    return sum3_exact_sign(hi, lo, sum3_band(big)) <= 0;
}

}  // namespace detail

// Whether the n >= 1 bars bar(0) .. bar(n - 1) (each an array of high, low and
// close) form a flat window. `extra`, where given, is a value x whose
// (x + x) + x must lie within the band of the window too, as the sum of one
// more bar, but whose magnitude does not count for the band. Not flat where a
// sum is not finite.
//
// Where every bar (and the extra) passes sum3_certain, each bar's exact sum
// s + r is taken against the first bar's s0 + r0: where the s lie within
// 2^-45 of s0, the differences (s - s0) + (r - r0) and the spread of them are
// exact (every price lies on the grid of a unit in the last place of 2^-40 of
// the sums, and these values stay within 2^50 of that grid); further apart the
// window is not flat.
template <class Bar>
bool sum3_flat(std::size_t n, Bar bar, const double* extra = nullptr) {
    const std::array<double, 3> b0 = bar(0);
    const Sum3Key k0 = sum3_key(b0[0], b0[1], b0[2]);
    if (k0.certain) {
        const double near = k0.s * 0x1p-45;
        double top = 0.0, low = 0.0, big = b0[0];
        bool certain = true, close = true;
        const auto take = [&](const Sum3Key& k) {
            const double x = k.s - k0.s;
            certain &= k.certain;
            close &= std::fabs(x) <= near;
            const double d = x + (k.r - k0.r);
            top = d > top ? d : top;
            low = d < low ? d : low;
        };
        for (std::size_t k = 1; k < n; ++k) {
            const std::array<double, 3> b = bar(k);
            const Sum3Key key = sum3_key(b[0], b[1], b[2]);
            big = b[0] > big ? b[0] : big;
            take(key);
        }
        if (extra) take(sum3_key(*extra, *extra, *extra));
        if (certain) return close && top - low <= sum3_band(big);
    }
    return detail::sum3_flat_exact(n, bar, extra);
}

// The latest bars of a stream with what the flat test of a window of n of
// them takes: the run of bars at the stream's end each near the one before
// (sum3_near), and the high, low and close of the run's latest bars, at most
// n. Most bars are not near the one before: they only end the run, and the
// bars are kept from the second bar of a run on.
struct Sum3Window {
    FixedRing<std::array<double, 3>> bars;  // the run's latest bars, oldest first; none for a run of one
    Sum3Key last{};                         // the newest bar's
    std::uint64_t near = 0;                 // the run's length, saturating; 0 before any bar

    explicit Sum3Window(std::size_t n) : bars(n) {}
    void reset() {
        bars.clear();
        last = {};
        near = 0;
    }
    // A bar enters the stream (update's way).
    [[gnu::noinline]] void push(double h, double l, double c) {
        const Sum3Key key = sum3_key(h, l, c);
        const bool close = (near != 0) && sum3_near(key, last);
        if (close) [[unlikely]] {
            if (near == 1) keep(last.hi, last.lo, last.cl);
            keep(h, l, c);
        } else {
            bars.clear();
        }
        extend(close);
        set_last(key);
    }
    // `last` taken field by field: a copy of the key whole would read back in
    // wide loads what was just stored in narrow ones, a stall on every bar.
    void set_last(const Sum3Key& key) {
        last.hi = key.hi;
        last.cl = key.cl;
        last.lo = key.lo;
        last.s = key.s;
        last.r = key.r;
        last.certain = key.certain;
    }
    // The run's length after a bar that lies near the one before or not.
    void extend(bool close) {
        near = static_cast<std::uint64_t>(close) * near + 1;
        near -= static_cast<std::uint64_t>(near == 0);
    }
    void keep(double h, double l, double c) {
        if (bars.full()) bars.pop_front();
        bars.push_back({h, l, c});
    }
    // After the bars h, l, c [0, m) of a chunk entered the stream by
    // `extend` alone, `before` the newest bar before them and `near_before`
    // the run's length then: the bars kept as push would have kept them.
    void keep_chunk(const double* h, const double* l, const double* c, std::size_t m,
                    const Sum3Key& before, std::uint64_t near_before) {
        const std::size_t n = bars.capacity();
        if (near < 2) {
            bars.clear();
            return;
        }
        std::size_t from = 0;
        if (near > m) {
            // The run began before the chunk: the bars kept then go on.
            if (near_before == 1) keep(before.hi, before.lo, before.cl);
        } else {
            bars.clear();
            from = m - static_cast<std::size_t>(near);
        }
        if (m - from > n) from = m - n;
        for (std::size_t k = from; k < m; ++k) keep(h[k], l[k], c[k]);
    }
    // Whether the window of the latest n bars (n the ring's capacity) may be
    // flat, and whether it is.
    bool may_be_flat() const { return near >= bars.capacity(); }
    bool flat(const double* extra = nullptr) const {
        return sum3_flat(bars.size(), [this](std::size_t k) { return bars[k]; }, extra);
    }
};

}  // namespace tavelo
