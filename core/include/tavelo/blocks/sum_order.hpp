// The order of two bars' sums of three prices, (h + l) + c against the
// previous bar's, as the quotes behind the doubles order them. Prices are
// decimal quotes, each stored as the nearest double, so a price lies within
// half a unit in the last place of its quote, and the difference of two bars'
// sums of the doubles within 3 units in the last place of the largest of the
// six prices in magnitude (their band) of the quotes' difference. Within the
// band the bars tie; beyond it the exact difference of the doubles decides.
// For quotes of up to 14 significant digits every real move lies beyond the
// band, so this is the order of the quotes themselves, at any scale; prices of
// 15 to 17 digits (computed or adjusted ones) can have a real move of up to 6
// units in the last place taken as a tie. A direction test on such a sum (a
// typical price against the one before, a trend of h + l + c) takes it from
// here, so that neither the rounding of the sums nor that of the quotes
// decides it.
//
// Two ways to the same answer:
// - sum3_order: one pair of bars, any prices; the rounded sums' order where a
//   sum is not finite (a price that is not, or a sum past the largest double).
// - sum3_tail, sum3_difference and sum3_banded: branch-free, one bar or a
//   vector of them, for bars that pass the SUM3_LOW_SHARE test (every price at
//   least 2^-40 of the sum, so none negative, and low <= close <= high): the
//   sign of the banded difference is the order there.
// A stream keeps the last bar's Sum3Key (its prices, sum, tail and whether it
// passes the test): a bar forms its own once, and two bars that pass take the
// branch-free way.
#pragma once

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tavelo/blocks/valid_runs.hpp"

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

// The exponent field of a double.
inline constexpr std::uint64_t SUM3_EXPONENT = 0x7ff0000000000000;

// The band of a price x: 3 units in the last place of |x| (those of the
// smallest normal double where x is subnormal or 0; infinite where x is not
// finite). Exact: 3 times a power of two. The band of two bars is that of the
// largest of their prices in magnitude: the larger of their prices' bands.
inline double sum3_band(double x) {
    const double e = std::bit_cast<double>(std::bit_cast<std::uint64_t>(x) & SUM3_EXPONENT);
    return (e > 0x1p-1022 ? e : 0x1p-1022) * 0x1.8p-51;
}
template <class V>
[[gnu::always_inline]] inline V sum3_band(V x) {
    using M = decltype(x == x);
    const V e = reinterpret_cast<V>(reinterpret_cast<M>(x) & static_cast<long long>(SUM3_EXPONENT));
    return detail::lanes_max(e, detail::lanes_const(e, 0x1p-1022)) * 0x1.8p-51;
}

// Of two bars that pass the SUM3_LOW_SHARE test: their difference d as
// sum3_difference gives it, against their band: d where it lies beyond the
// band, +0.0 within it (a tie). Exact: near the band d is the exact difference
// itself (both differences that form it are exact, and so is their sum: every
// price lies on the grid of a unit in the last place of 2^-40 of the sums, and
// the band is within 2^43 of that grid); far beyond it d has its sign.
template <class V>
[[gnu::always_inline]] inline V sum3_banded(V d, V band) {
    return detail::lanes_keep(detail::lanes_lt(band, detail::lanes_abs(d)), d);
}
inline double sum3_banded(double d, double band) { return std::fabs(d) > band ? d : 0.0; }
// Whether two bars whose difference rounded to d may lie in one flat window
// (sum3_flat.hpp): d within 4 bands.
template <class V>
[[gnu::always_inline]] inline auto sum3_near(V d, V band) {
    return detail::lanes_le(detail::lanes_abs(d), band * 4.0);
}

namespace detail {

// A pair of bars past sum3_order's branch-free way, the six prices' sums
// s = (a + b) + c and ps rounded and finite, their band given: the order and
// whether the exact difference may lie within 4 bands (sum3_near).
struct Sum3Step {
    int order;
    bool near;
};
[[gnu::noinline]] inline Sum3Step sum3_step_exact(double a, double b, double c, double pa,
                                                  double pb, double pc, double ab, double s,
                                                  double pab, double ps, double band) {
    const double d = s - ps;
    // Past 2^1000 apart the tails (at most a unit in the last place of a sum
    // each) and the band (at most 3 x 2^971) cannot reach the difference;
    // nor can they where they are small beside it. The difference itself may
    // have rounded: d's own tail.
    if (!(std::fabs(d) < 0x1p1000)) return {(s > ps) - (s < ps), false};
    const std::array<double, 6> tails{two_sum_tail(a, b, ab), two_sum_tail(ab, c, s),
                                      -two_sum_tail(pa, pb, pab), -two_sum_tail(pab, pc, ps),
                                      two_sum_tail(s, -ps, d), d};
    const double reach = (std::fabs(tails[0]) + std::fabs(tails[1])) +
                         (std::fabs(tails[2]) + std::fabs(tails[3])) + std::fabs(tails[4]);
    const bool near = !(std::fabs(d) > (reach + band * 4.0) * 2.0);
    if (std::fabs(d) > (reach + band) * 2.0) return {d > 0.0 ? 1 : -1, near};
    if ((std::fabs(d) + reach) * 2.0 < band) return {0, near};
    // The exact difference against the band's edges.
    std::array<double, 7> beyond{};
    for (std::size_t k = 0; k < 6; ++k) beyond[k] = tails[k];
    beyond[6] = -band;
    if (exact_sum_sign(beyond) > 0) return {1, near};
    beyond[6] = band;
    if (exact_sum_sign(beyond) < 0) return {-1, near};
    return {0, near};
}

// The largest of the magnitudes of three prices (NaN where one is).
inline double largest3(double a, double b, double c) {
    const double x = std::fabs(a), y = std::fabs(b), z = std::fabs(c);
    const double xy = x > y ? x : y;
    return std::isnan(x) || std::isnan(y) || std::isnan(z) ? x + y + z : (xy > z ? xy : z);
}

// sum3_order's and sum3_near's answers for any pair of bars.
inline Sum3Step sum3_step(double a, double b, double c, double pa, double pb, double pc) {
    const double ab = a + b, s = ab + c;
    const double pab = pa + pb, ps = pab + pc;
    if (sum3_certain(a, b, c, s) & sum3_certain(pa, pb, pc, ps)) {
        const double band = sum3_band(a > pa ? a : pa);
        const double d = sum3_difference(s, sum3_tail(a, b, c, ab, s), ps,
                                         sum3_tail(pa, pb, pc, pab, ps));
        return {(d > band) - (d < -band), std::fabs(d) <= band * 4.0};
    }
    if (!(std::isfinite(s) && std::isfinite(ps))) return {(s > ps) - (s < ps), false};
    const double big = std::fmax(largest3(a, b, c), largest3(pa, pb, pc));
    return sum3_step_exact(a, b, c, pa, pb, pc, ab, s, pab, ps, sum3_band(big));
}

}  // namespace detail

// -1, 0 or 1: the order of a + b + c against pa + pb + pc, the sums taken as
// ((a + b) + c) rounds them: 0 where their exact difference lies within the
// band of the six prices, else its sign. Where either rounded sum is not
// finite, the order of the rounded sums (0 where one is NaN), as a comparison
// of them answers. Two bars of a high, a low and a close (a, b, c in that
// order) that pass sum3_certain take the branch-free way.
[[gnu::noinline]] inline int sum3_order(double a, double b, double c, double pa, double pb,
                                         double pc) {
    return detail::sum3_step(a, b, c, pa, pb, pc).order;
}

// Whether a + b + c and pa + pb + pc tie within `band` (exactly, as sums of
// the doubles): for sums of other prices whose rounding from their quotes
// gives another band. False where a rounded sum is not finite.
inline bool sum3_within(double a, double b, double c, double pa, double pb, double pc,
                        double band) {
    const double ab = a + b, s = ab + c;
    const double pab = pa + pb, ps = pab + pc;
    if (!(std::isfinite(s) && std::isfinite(ps))) return false;
    // Prices of no negative value, none below 2^-40 of its bar's sum, and sums
    // within a factor 2 of each other: each sum's exact tail, and the
    // difference of the exact sums, exact near the band, as in sum3_banded.
    const auto lowest = [](double x, double y, double z) {
        return x < y ? (x < z ? x : z) : (y < z ? y : z);
    };
    if ((lowest(a, b, c) >= s * SUM3_LOW_SHARE) & (lowest(pa, pb, pc) >= ps * SUM3_LOW_SHARE) &
        (s <= ps + ps) & (ps <= s + s)) {
        const double r = detail::two_sum_tail(a, b, ab) + detail::two_sum_tail(ab, c, s);
        const double pr = detail::two_sum_tail(pa, pb, pab) + detail::two_sum_tail(pab, pc, ps);
        return std::fabs(sum3_difference(s, r, ps, pr)) <= band;
    }
    return detail::sum3_step_exact(a, b, c, pa, pb, pc, ab, s, pab, ps, band).order == 0;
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
        const double band = sum3_band(x.hi > prev.hi ? x.hi : prev.hi);
        return (d > band) - (d < -band);
    }
    return sum3_order(x.hi, x.lo, x.cl, prev.hi, prev.lo, prev.cl);
}
// Whether a bar may lie in one flat window with the bar before
// (sum3_flat.hpp).
inline bool sum3_near(const Sum3Key& x, const Sum3Key& prev) {
    if (x.certain & prev.certain) {
        const double d = sum3_difference(x.s, x.r, prev.s, prev.r);
        return std::fabs(d) <= sum3_band(x.hi > prev.hi ? x.hi : prev.hi) * 4.0;
    }
    return detail::sum3_step(x.hi, x.lo, x.cl, prev.hi, prev.lo, prev.cl).near;
}

}  // namespace tavelo
