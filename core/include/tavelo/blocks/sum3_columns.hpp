// The orders of a column of bars' h + l + c, each against the bar before, two
// bars at a time: sum3_order's branch-free way for a run of bars that all
// pass sum3_certain.
#pragma once

#include <cstddef>

#include "tavelo/blocks/sum_order.hpp"
#include "tavelo/blocks/valid_runs.hpp"

namespace tavelo {

namespace detail {

template <bool BANDS>
inline bool sum3_differences_of(const double* h, const double* l, const double* c,
                                std::size_t m, const Sum3Key& prev, double* sums,
                                double* bands, double* d) {
    // sum3_certain's tests.
    const auto passes = [](auto hi, auto lo, auto cl, auto s) {
        return lanes_and(lanes_and(lanes_le(s * SUM3_LOW_SHARE, lo), lanes_le(lo, cl)),
                         lanes_and(lanes_le(cl, hi),
                                   lanes_le(s, lanes_const(s, 0x1.fffffffffffffp1023))));
    };
    lane_mask pass = prev.certain ? lanes_all() : lanes_of(false, false);
    // Lane 1: the high, sum and tail of the bar before the pair.
    f64x2 last_h = {prev.hi, prev.hi}, last_s = {prev.s, prev.s}, last_r = {prev.r, prev.r};
    std::size_t k = 0;
    for (; m - k >= 2; k += 2) {
        const BarPair at{k};
        const f64x2 hi = bar_col(h, at), lo = bar_col(l, at), cl = bar_col(c, at);
        const f64x2 a = hi + lo, s = a + cl;
        const f64x2 r = sum3_tail(hi, lo, cl, a, s);
        const f64x2 ph = __builtin_shuffle(last_h, hi, m64x2{1, 2});
        const f64x2 ps = __builtin_shuffle(last_s, s, m64x2{1, 2});
        const f64x2 pr = __builtin_shuffle(last_r, r, m64x2{1, 2});
        const f64x2 band = sum3_band(lanes_max(hi, ph));
        const f64x2 diff = sum3_difference(s, r, ps, pr);
        pass = lanes_and(pass, passes(hi, lo, cl, s));
        lanes_store(sums + k, s);
        if constexpr (BANDS) lanes_store(bands + k, band);
        lanes_store(d + k, sum3_banded(diff, band));
        last_h = hi;
        last_s = s;
        last_r = r;
    }
    bool good = lanes_pass(pass);
    if (k < m) {
        const double a = h[k] + l[k], s = a + c[k];
        const double r = sum3_tail(h[k], l[k], c[k], a, s);
        const double band = sum3_band(h[k] > last_h[1] ? h[k] : last_h[1]);
        const double diff = sum3_difference(s, r, last_s[1], last_r[1]);
        good &= passes(h[k], l[k], c[k], s);
        sums[k] = s;
        if constexpr (BANDS) bands[k] = band;
        d[k] = sum3_banded(diff, band);
    }
    return good;
}

}  // namespace detail

// Bars 0 .. m - 1 of the columns h, l, c, `prev` the bar before bar 0: sums[k]
// bar k's rounded (h + l) + c, bands[k] the band of bar k and the bar before
// (sum3_band; not stored where `bands` is null), and d[k] the difference of
// bar k's exact sum from the bar before's against it (sum3_banded: +0.0 for a
// tie, else a value with the sign of the order). True where bar 0's
// predecessor and every bar pass sum3_certain; false where one does not, and
// the d are then not the orders (the caller takes sum3_order bar by bar).
inline bool sum3_differences(const double* h, const double* l, const double* c, std::size_t m,
                             const Sum3Key& prev, double* sums, double* bands, double* d) {
    if (bands) return detail::sum3_differences_of<true>(h, l, c, m, prev, sums, bands, d);
    return detail::sum3_differences_of<false>(h, l, c, m, prev, sums, bands, d);
}

}  // namespace tavelo
