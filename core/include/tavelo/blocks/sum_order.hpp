// The order of two bars' sums of three prices, (h + l) + c against the
// previous bar's, decided on the exact sums of the stored doubles: the rounded
// sums can tie where the exact ones differ, and differ by a unit in the last
// place where the exact ones are equal. A direction test on such a sum (a
// typical price against the one before, a trend of h + l + c) takes it from
// here, so that rounding never decides it.
//
// Two ways to the same answer:
// - sum3_order: one pair of bars, any prices; the rounded sums' order where a
//   sum is not finite (a price that is not, or a sum past the largest double).
// - sum3_tail and sum3_difference: branch-free, one bar or a vector of them,
//   for bars that pass the SUM3_LOW_SHARE test (every price at least 2^-40 of the sum, so
//   none negative, and low <= close <= high): the sign of sum3_difference is
//   the exact order there.
// A stream keeps the last bar's Sum3Key (its prices, sum, tail and whether it
// passes the test): a bar forms its own once, and two bars that pass take the
// branch-free way.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

namespace tavelo {

namespace detail {

// a + b - s exactly, for s = a + b rounded and finite.
inline double two_sum_tail(double a, double b, double s) {
    const double bb = s - a;
    return (a - (s - bb)) + (b - bb);
}

// The sign of the exact sum of the terms: grown into an expansion of
// non-overlapping parts (each part's rounding error kept beside it), whose
// largest part that is not zero carries the sign. No partial sum may overflow.
template <std::size_t N>
int exact_sum_sign(const std::array<double, N>& terms) {
    std::array<double, N> e{};
    std::size_t m = 0;
    for (const double x : terms) {
        double q = x;
        std::size_t k = 0;
        for (std::size_t j = 0; j < m; ++j) {
            const double s = q + e[j];
            const double tail = two_sum_tail(q, e[j], s);
            q = s;
            if (tail != 0.0) e[k++] = tail;
        }
        if (q != 0.0) e[k++] = q;
        m = k;
    }
    return m == 0 ? 0 : (e[m - 1] > 0.0 ? 1 : -1);
}

}  // namespace detail

// For bars that pass the SUM3_LOW_SHARE test: a = h + l and s = a + c rounded, the r with
// h + l + c = s + r exactly (both additions' errors, the larger part first in
// each, and their sum exact: every price lies on the grid of the low, within
// 2^41 of the sum).
template <class V>
[[gnu::always_inline]] inline V sum3_tail(V h, V l, V c, V a, V s) {
    return (l - (a - h)) + (c - (s - a));
}

// Of two bars that pass the SUM3_LOW_SHARE test, sums s and ps with tails r and pr: a
// value with the sign of the exact (s + r) - (ps + pr). Within a factor 2 the
// two differences are exact (and the sum of them rounds to the sign of the
// exact one); further apart the tails cannot reach.
template <class V>
[[gnu::always_inline]] inline V sum3_difference(V s, V r, V ps, V pr) {
    return (s - ps) + (r - pr);
}

// Whether a bar with low <= close <= high, finite, its sum s = (h + l) + c
// rounded, may take sum3_tail and sum3_difference: a low of at least 2^-40 of
// s (so no price is negative, and the low is 0 only in a bar of zeros).
inline constexpr double SUM3_LOW_SHARE = 0x1p-40;

[[gnu::always_inline]] inline bool sum3_certain(double a, double b, double c, double s) {
    // One branch for the caller: the tests combined without short cuts.
    return (s * SUM3_LOW_SHARE <= b) & (b <= c) & (c <= a) & (s <= 0x1.fffffffffffffp1023);
}

// -1, 0 or 1: the sign of (a + b + c) - (pa + pb + pc), exact, the sums taken as
// ((a + b) + c) rounds them. Where either rounded sum is not finite, the order
// of the rounded sums (0 where one is NaN), as a comparison of them answers.
// Two bars of a high, a low and a close (a, b, c in that order) that pass
// sum3_certain take the branch-free way.
[[gnu::noinline]] inline int sum3_order(double a, double b, double c, double pa, double pb,
                                         double pc) {
    const double ab = a + b, s = ab + c;
    const double pab = pa + pb, ps = pab + pc;
    if (sum3_certain(a, b, c, s) & sum3_certain(pa, pb, pc, ps)) {
        const double d = sum3_difference(s, sum3_tail(a, b, c, ab, s), ps,
                                         sum3_tail(pa, pb, pc, pab, ps));
        return (d > 0.0) - (d < 0.0);
    }
    if (!(std::isfinite(s) && std::isfinite(ps))) return (s > ps) - (s < ps);
    const double d = s - ps;
    // Past 2^1000 apart the tails (at most a unit in the last place of a sum
    // each) cannot reach the difference; nor can they where they are small
    // beside it. The difference itself may have rounded: d's own tail.
    if (!(std::fabs(d) < 0x1p1000)) return (s > ps) - (s < ps);
    const std::array<double, 6> tails{detail::two_sum_tail(a, b, ab),
                                      detail::two_sum_tail(ab, c, s),
                                      -detail::two_sum_tail(pa, pb, pab),
                                      -detail::two_sum_tail(pab, pc, ps),
                                      detail::two_sum_tail(s, -ps, d), d};
    const double reach = (std::fabs(tails[0]) + std::fabs(tails[1])) +
                         (std::fabs(tails[2]) + std::fabs(tails[3])) + std::fabs(tails[4]);
    if (std::fabs(d) > reach * 2.0) return d > 0.0 ? 1 : -1;
    return detail::exact_sum_sign(tails);
}

// A bar's prices with what an order against the next bar takes from them:
// their sum, its tail and whether they pass sum3_certain, formed once a bar.
// The high and the low are not side by side: a caller's copy of a candle's
// (high, low) pair would read back in one wide load what was just stored in
// two, a stall on every bar.
struct Sum3Key {
    double hi = 0.0, cl = 0.0, lo = 0.0;
    double s = 0.0, r = 0.0;
    bool certain = false;
};
inline Sum3Key sum3_key(double h, double l, double c) {
    const double a = h + l, s = a + c;
    const bool certain = sum3_certain(h, l, c, s);
    return {h, c, l, s, certain ? sum3_tail(h, l, c, a, s) : 0.0, certain};
}
// sum3_order of two keys: branch-free where both are certain.
inline int sum3_order(const Sum3Key& x, const Sum3Key& prev) {
    if (x.certain & prev.certain) {
        const double d = sum3_difference(x.s, x.r, prev.s, prev.r);
        return (d > 0.0) - (d < 0.0);
    }
    return sum3_order(x.hi, x.lo, x.cl, prev.hi, prev.lo, prev.cl);
}

}  // namespace tavelo
