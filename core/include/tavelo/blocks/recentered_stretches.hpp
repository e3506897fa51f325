// recentered_run with whole stretches between re-centrings stepped side by side
// (segment_lanes.hpp), for the single-series RecenteredSums users whose answer
// comes from the sums (and the newest value) alone.
//
// recentered_push re-centres after every n accepted inputs (n the window's
// capacity), from the window's values alone: the n inputs that follow a
// re-centring form a stretch whose first n - 1 steps roll the sums of the
// re-centring before it and whose last step re-centres over the stretch's own
// n inputs. Where the inputs are finite, not huge (huge_value), and no window
// is flat (so no run of equal inputs covers the window, no step leaves every
// offset zero, and a re-centring takes the mean), the stretches are independent and four
// of them step at once, each lane with the operations of recentered_push in
// its order. The rest (warm-up, gaps, huge values, equal neighbours) runs
// recentered_run one stretch at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/blocks/recentered_run.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/blocks/segment_lanes.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// The sums of as many stretches as V has lanes, one per lane: K and the P
// kept sums (V a double: one stretch).
template <class V>
struct MomentLanes {
    V k, s1, s2, s3, s4;
};

// The pair sums of as many stretches as V has lanes (RecenteredPairSums).
template <class V>
struct PairLanes {
    V ku, kv, su, sv, suu, svv, suv;
};

using LaneMoments = MomentLanes<f64x2>;
using LanePairSums = PairLanes<f64x2>;

// The precision guard over whole stretches, proved quiet from what the
// re-centrings leave, with no work per step. Over a stretch from a re-centring
// about K (start: s2 the old window's squared offsets) to its own re-centring
// about K' (end: its inputs' offsets from K'), the estimate e2 only grows and
// ends below start.s2 + 2 end.s2 + 2 n (K' - K)^2 (each entering offset is
// (v - K') + (K' - K)); e4 below start.s4 + 8 (end.s4 + n (K' - K)^4). Every
// window of the stretch's steps holds the last h = n / 2 values of the old
// window or the first n - h of the stretch's inputs, so its central sum of
// squares is at least the smaller of theirs, less their rounding. Where the
// scaled bounds stay below half those spreads (the steps' own rounding of the
// spread measure is far smaller for windows up to MAX_PERIOD), no step can
// fire. A step fires only where its estimate also passes PrecisionScale's
// least, so bounds within half of it clear the stretch whatever its spreads:
// where the terms are subnormal the sums round absolutely, a unit of 2^-1074
// an operation, which keeps the estimates far below such bounds, and against
// the spreads a bound above the least is compared with (at least n^2 2^-1040)
// that rounding is as small as the relative one. Any other stretch is stepped
// again (redo_loud), where the guard acts exactly.
namespace detail {
template <class V>
[[gnu::always_inline]] inline V wide_min(const V& a, const V& b) {
    return b < a ? b : a;
}

// The halves: h values at the back of a window, n - h at its front.
inline std::size_t back_half(std::size_t n) { return n / 2; }

// A floor under the central sum of squares of m values whose offsets from a
// re-centring's K summed to s1 and s2, `total` the re-centring's whole sum of
// squares (the rounding of every sum taken is a few n eps of it).
template <class V>
[[gnu::always_inline]] inline V spread_floor(const V& s1, const V& s2, double m, const V& total,
                                             double n) {
    return (s2 - s1 * (s1 / m)) - total * ((8.0 * n + 16.0) * 0x1p-52);
}

// The same for x[0 .. m) of a column, about their own mean.
inline double column_spread_floor(const double* x, std::size_t m, std::size_t n) {
    if (m == 0) return 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < m; ++i) sum += x[i];
    const double mean = sum / static_cast<double>(m);
    double s1 = 0.0, s2 = 0.0;
    for (std::size_t i = 0; i < m; ++i) {
        const double d = x[i] - mean;
        s1 += d;
        s2 += d * d;
    }
    return spread_floor(s1, s2, static_cast<double>(m), s2, static_cast<double>(n));
}

// Whether the guard stays quiet over the stretch of one series (lanes of V):
// start (K, s2, s4) and end (K', s2, s4) as above, `floor` the least spread.
template <int P, class V>
[[gnu::always_inline]] inline auto series_quiet(const V& k, const V& s2, const V& s4,
                                                const V& ek, const V& es2, const V& es4,
                                                const V& floor, double n) {
    static_assert(P == 2 || P == 4);
    const PrecisionScale scale(n);
    const V shift = ek - k;
    const V shift2 = shift * shift;
    const V e2 = s2 + ((es2 + es2) + shift2 * (2.0 * n));
    const V q = floor * n;
    // Or the bound stays within half the estimates' least (PrecisionScale).
    const double half_least = 0.5 * scale.least;
    auto quiet = (e2 * (2.0 * scale.g2) <= q) | (e2 <= half_least);
    if constexpr (P == 4) {
        const V e4 = s4 + (es4 + (shift2 * shift2) * n) * 8.0;
        quiet = quiet & ((e4 * (2.0 * scale.g4) <= q * q) | (e4 <= half_least));
    }
    return quiet;
}

// The lane mask (segment_lanes.hpp) that fails the lanes series_quiet leaves unset.
template <class M>
[[gnu::always_inline]] inline lanes::mask2 lane_loud(const M& quiet) {
    return reinterpret_cast<lanes::mask2>(~quiet);
}


}  // namespace detail

namespace detail {

// The largest value recentered_push keeps out of its huge count.
template <int P>
inline constexpr double huge_limit = P == 2 ? 1e145 : (P == 3 ? 1e95 : 1e70);

// The re-centring of recentered_refresh over x[b .. b + n) of two windows (a
// window without two equal neighbours is never flat): K the mean summed from
// 0.0 oldest first, then the sums of the offsets from 0.0, oldest first; f
// takes s1 and s2 as they stand after the first n - back_half(n) offsets.
template <int P>
[[gnu::always_inline]] inline void lane_recentre(const double* b0, const double* b1,
                                                 const double* b2, const double* b3,
                                                 std::size_t n, f64x2 dn, LaneMoments& r01,
                                                 LaneMoments& r23, LaneMoments& f01,
                                                 LaneMoments& f23) {
    f64x2 m01 = lanes::splat(0.0), m23 = lanes::splat(0.0);
    for (std::size_t t = 0; t < n; ++t) {
        m01 = m01 + lanes::pair(b0 + t, b1 + t);
        m23 = m23 + lanes::pair(b2 + t, b3 + t);
    }
    r01.k = m01 / dn;
    r23.k = m23 / dn;
    r01.s1 = r01.s2 = r01.s3 = r01.s4 = lanes::splat(0.0);
    r23.s1 = r23.s2 = r23.s3 = r23.s4 = lanes::splat(0.0);
    const std::size_t front = n - back_half(n);
    const auto add = [&](std::size_t t) {
        const f64x2 d = lanes::pair(b0 + t, b1 + t) - r01.k;
        const f64x2 e = lanes::pair(b2 + t, b3 + t) - r23.k;
        r01.s1 = r01.s1 + d;
        r23.s1 = r23.s1 + e;
        r01.s2 = r01.s2 + d * d;
        r23.s2 = r23.s2 + e * e;
        if constexpr (P >= 3) {
            r01.s3 = r01.s3 + (d * d) * d;
            r23.s3 = r23.s3 + (e * e) * e;
        }
        if constexpr (P >= 4) {
            r01.s4 = r01.s4 + (d * d) * (d * d);
            r23.s4 = r23.s4 + (e * e) * (e * e);
        }
    };
    std::size_t t = 0;
    for (; t < front; ++t) add(t);
    f01 = r01;
    f23 = r23;
    for (; t < n; ++t) add(t);
}

// recentered_remove(old) then recentered_add(v), the sums' part.
template <int P>
[[gnu::always_inline]] inline void lane_roll(LaneMoments& s, f64x2 old, f64x2 v) {
    const f64x2 d = old - s.k;
    s.s1 = s.s1 - d;
    s.s2 = s.s2 - d * d;
    if constexpr (P >= 3) s.s3 = s.s3 - (d * d) * d;
    if constexpr (P >= 4) s.s4 = s.s4 - (d * d) * (d * d);
    const f64x2 e = v - s.k;
    s.s1 = s.s1 + e;
    s.s2 = s.s2 + e * e;
    if constexpr (P >= 3) s.s3 = s.s3 + (e * e) * e;
    if constexpr (P >= 4) s.s4 = s.s4 + (e * e) * (e * e);
}

template <int P>
inline lanes::mask2 lane_not_finite(const LaneMoments& s) {
    using namespace lanes;
    mask2 m = operator_or(operator_or(not_finite(s.k), not_finite(s.s1)), not_finite(s.s2));
    if constexpr (P >= 3) m = operator_or(m, not_finite(s.s3));
    if constexpr (P >= 4) m = operator_or(m, not_finite(s.s4));
    return m;
}

inline double lane(f64x2 v, int g) { return g == 0 ? v[0] : v[1]; }

// Lane `from` of each of src's vectors into lane `to` of dst's.
inline void put_lane(f64x2& d, int to, f64x2 s, int from) {
    if (to == 0)
        d[0] = lane(s, from);
    else
        d[1] = lane(s, from);
}

inline void put(LaneMoments& dst, int to, const LaneMoments& src, int from) {
    for (auto m : {&LaneMoments::k, &LaneMoments::s1, &LaneMoments::s2, &LaneMoments::s3,
                   &LaneMoments::s4})
        put_lane(dst.*m, to, src.*m, from);
}

inline void put(LanePairSums& dst, int to, const LanePairSums& src, int from) {
    for (auto m : {&LanePairSums::ku, &LanePairSums::kv, &LanePairSums::su, &LanePairSums::sv,
                   &LanePairSums::suu, &LanePairSums::svv, &LanePairSums::suv})
        put_lane(dst.*m, to, src.*m, from);
}

// Lane g of each vector of the sums.
inline MomentLanes<double> lane_sums(const LaneMoments& s, int g) {
    return {lane(s.k, g), lane(s.s1, g), lane(s.s2, g), lane(s.s3, g), lane(s.s4, g)};
}

inline PairLanes<double> lane_sums(const LanePairSums& s, int g) {
    return {lane(s.ku, g),  lane(s.kv, g),  lane(s.su, g), lane(s.sv, g),
            lane(s.suu, g), lane(s.svv, g), lane(s.suv, g)};
}

// The sums that start the group's four stretches (lanes 0, 1 of s01 and of
// s23): the first from `first` (lane 0), each other one from the end of the
// stretch before it; lanes past the `real` stretches copy the last real one.
template <class L>
inline void lane_starts(const L& first, const L& e01, const L& e23, std::size_t real, L& s01,
                        L& s23) {
    s01 = first;
    s23 = first;
    put(s01, 1, e01, 0);
    put(s23, 0, e01, 1);
    put(s23, 1, e23, 0);
    for (std::size_t g = real; g < 4; ++g) {
        const std::size_t r = real - 1;
        L& dst = g < 2 ? s01 : s23;
        const L& src = r < 2 ? s01 : s23;
        put(dst, static_cast<int>(g & 1), src, static_cast<int>(r & 1));
    }
}

// The end of the group's last real stretch, in both lanes of a new `first`.
template <class L>
inline L lane_carry(const L& e01, const L& e23, std::size_t real) {
    const std::size_t r = real - 1;
    L last = e01;
    put(last, 0, r < 2 ? e01 : e23, static_cast<int>(r & 1));
    put(last, 1, last, 0);
    return last;
}

// Of the first `passed` stretches of a group of four (lanes 0, 1 of loud01,
// then of loud23; stretch k starting at input a[k]), those where the guard
// fires are stepped again by redo(m, starts, sums): m stretches, stretch j
// from input starts[j] with the sums it started from (lane k of st01, st23),
// over the outputs the lanes wrote. What each leaves at its end, the
// scheduled re-centring over its own inputs, is what the lanes carry on from,
// so the stretches after it stand.
template <class Lanes, class Redo>
inline void redo_loud(lanes::mask2 loud01, lanes::mask2 loud23, std::size_t passed,
                      const std::size_t (&a)[4], const Lanes& st01, const Lanes& st23,
                      Redo&& redo) {
    using Sums = decltype(lane_sums(st01, 0));
    std::size_t at[4];
    Sums from[4];
    std::size_t m = 0;
    for (std::size_t k = 0; k < passed; ++k)
        if (lanes::failed(k < 2 ? loud01 : loud23, static_cast<int>(k & 1))) {
            at[m] = a[k];
            from[m] = lane_sums(k < 2 ? st01 : st23, static_cast<int>(k & 1));
            ++m;
        }
    if (m != 0) [[unlikely]]
        redo(m, at, from);
}

// Stretches of n steps from x[p], right after a re-centring (window full,
// nothing huge held), x[p - n .. p) the window's values, `start` its sums:
// stretch k covers p + kn .. p + (k + 1)n - 1. Each step's sums (and newest
// value) go to emit(i0, i1, sums, v) for the two lanes' inputs i0 and i1
// (equal when a group has an odd stretch out). Answers how many stretches,
// from the first, passed (their outputs emitted); later ones may have been
// emitted too.
template <int P, class Emit, class Redo>
std::size_t recentered_stretches(const double* x, std::size_t p, std::size_t count, std::size_t n,
                                 const RecenteredSums& start, Emit&& emit, Redo&& redo) {
    using namespace lanes;
    const f64x2 dn = splat(static_cast<double>(n));
    const double limit = huge_limit<P>;
    const std::size_t half = back_half(n);
    const double dh = static_cast<double>(half), dfront = static_cast<double>(n - half);
    const double nd = static_cast<double>(n);
    // Lane 0: the spread floor of the back of the window the group's first
    // stretch starts from.
    f64x2 floor_before = splat(column_spread_floor(x + (p - half), half, n));
    LaneMoments first;  // lane 0: the sums that start the group's first stretch
    first.k = splat(start.reference);
    first.s1 = splat(start.s1);
    first.s2 = splat(start.s2);
    first.s3 = splat(start.s3);
    first.s4 = splat(start.s4);
    std::size_t done = 0;
    for (std::size_t k = 0; k < count; k += 4) {
        const std::size_t real = std::min<std::size_t>(4, count - k);
        std::size_t a[4];
        for (std::size_t g = 0; g < 4; ++g) a[g] = p + (k + std::min(g, real - 1)) * n;
        const double *x0 = x + a[0], *x1 = x + a[1], *x2 = x + a[2], *x3 = x + a[3];
        // Each stretch's own re-centring, which ends it and starts the next.
        LaneMoments e01, e23, f01, f23;
        lane_recentre<P>(x0, x1, x2, x3, n, dn, e01, e23, f01, f23);
        LaneMoments s01, s23;
        lane_starts(first, e01, e23, real, s01, s23);
        const LaneMoments st01 = s01, st23 = s23;
        // The guard's proof for the four stretches (series_quiet).
        const f64x2 back01 = spread_floor(e01.s1 - f01.s1, e01.s2 - f01.s2, dh, e01.s2, nd);
        const f64x2 back23 = spread_floor(e23.s1 - f23.s1, e23.s2 - f23.s2, dh, e23.s2, nd);
        const f64x2 floor01 = wide_min(spread_floor(f01.s1, f01.s2, dfront, e01.s2, nd),
                                       f64x2{floor_before[0], back01[0]});
        const f64x2 floor23 = wide_min(spread_floor(f23.s1, f23.s2, dfront, e23.s2, nd),
                                       f64x2{back01[1], back23[0]});
        const auto quiet01 = series_quiet<P>(st01.k, st01.s2, st01.s4, e01.k, e01.s2, e01.s4,
                                             floor01, nd);
        const auto quiet23 = series_quiet<P>(st23.k, st23.s2, st23.s4, e23.k, e23.s2, e23.s4,
                                             floor23, nd);
        {
            const std::size_t r = real - 1;
            const double b = lane(r < 2 ? back01 : back23, static_cast<int>(r & 1));
            floor_before = splat(b);
        }
        // No window of the stretch may be flat (its run of equal neighbours
        // would cover it): the runs are counted from x[a - n], so that a run
        // reaching n ends a flat window the stretch holds (or the window the
        // stretch starts from, which re-centres as flat).
        mask2 bad01 = no_fail(), bad23 = no_fail();
        const double flat = static_cast<double>(n - 1);
        f64x2 run01 = splat(1.0), run23 = splat(1.0);
        for (std::size_t t = 1; t < n; ++t) {
            run01 = run_step(run01, pair(x0 - n + t, x1 - n + t), pair(x0 - n + t - 1, x1 - n + t - 1));
            run23 = run_step(run23, pair(x2 - n + t, x3 - n + t), pair(x2 - n + t - 1, x3 - n + t - 1));
        }
        for (std::size_t t = 0; t < n; ++t) {
            const f64x2 v01 = pair(x0 + t, x1 + t);
            const f64x2 v23 = pair(x2 + t, x3 + t);
            fail_if(bad01, above(vabs(v01), limit));
            fail_if(bad23, above(vabs(v23), limit));
            run01 = run_step(run01, v01, pair(x0 + t - 1, x1 + t - 1));
            run23 = run_step(run23, v23, pair(x2 + t - 1, x3 + t - 1));
            fail_if(bad01, above(run01, flat));
            fail_if(bad23, above(run23, flat));
            if (t + 1 == n) {
                emit(a[0] + t, a[1] + t, e01, v01);
                emit(a[2] + t, a[3] + t, e23, v23);
                break;
            }
            lane_roll<P>(s01, pair(x0 + t - n, x1 + t - n), v01);
            lane_roll<P>(s23, pair(x2 + t - n, x3 + t - n), v23);
            emit(a[0] + t, a[1] + t, s01, v01);
            emit(a[2] + t, a[3] + t, s23, v23);
        }
        fail_if(bad01, operator_or(lane_not_finite<P>(s01), lane_not_finite<P>(e01)));
        fail_if(bad23, operator_or(lane_not_finite<P>(s23), lane_not_finite<P>(e23)));
        const std::size_t g = first_failed(bad01, bad23, real);
        redo_loud(lane_loud(quiet01), lane_loud(quiet23), g, a, st01, st23, redo);
        if (g != real) return done + g;
        done += real;
        first = lane_carry(e01, e23, real);
    }
    return done;
}

}  // namespace detail

namespace detail {

// recentered_pair_refresh over (u, v)[b .. b + n) of four windows (none flat in
// either series): the means summed from 0.0 oldest first, then the five sums
// of the offsets from 0.0, oldest first; f takes the sums as they stand after
// the first n - back_half(n) pairs.
[[gnu::always_inline]] inline void lane_pair_recentre(const double* const (&u)[4],
                                                      const double* const (&v)[4],
                                                      std::size_t n, f64x2 dn,
                                                      LanePairSums& r01, LanePairSums& r23,
                                                      LanePairSums& f01, LanePairSums& f23) {
    using lanes::pair;
    f64x2 mu01 = lanes::splat(0.0), mv01 = mu01, mu23 = mu01, mv23 = mu01;
    for (std::size_t t = 0; t < n; ++t) {
        mu01 = mu01 + pair(u[0] + t, u[1] + t);
        mv01 = mv01 + pair(v[0] + t, v[1] + t);
        mu23 = mu23 + pair(u[2] + t, u[3] + t);
        mv23 = mv23 + pair(v[2] + t, v[3] + t);
    }
    r01.ku = mu01 / dn;
    r01.kv = mv01 / dn;
    r23.ku = mu23 / dn;
    r23.kv = mv23 / dn;
    r01.su = r01.sv = r01.suu = r01.svv = r01.suv = lanes::splat(0.0);
    r23.su = r23.sv = r23.suu = r23.svv = r23.suv = lanes::splat(0.0);
    const auto add = [](LanePairSums& r, f64x2 du, f64x2 dv) {
        r.su = r.su + du;
        r.sv = r.sv + dv;
        r.suu = r.suu + du * du;
        r.svv = r.svv + dv * dv;
        r.suv = r.suv + du * dv;
    };
    const std::size_t front = n - back_half(n);
    const auto step = [&](std::size_t t) {
        add(r01, pair(u[0] + t, u[1] + t) - r01.ku, pair(v[0] + t, v[1] + t) - r01.kv);
        add(r23, pair(u[2] + t, u[3] + t) - r23.ku, pair(v[2] + t, v[3] + t) - r23.kv);
    };
    std::size_t t = 0;
    for (; t < front; ++t) step(t);
    f01 = r01;
    f23 = r23;
    for (; t < n; ++t) step(t);
}

// recentered_pair_remove(old) then recentered_pair_add(new), the sums' part.
[[gnu::always_inline]] inline void lane_pair_roll(LanePairSums& s, f64x2 ou, f64x2 ov, f64x2 u,
                                                  f64x2 v) {
    const f64x2 du = ou - s.ku;
    const f64x2 dv = ov - s.kv;
    s.su = s.su - du;
    s.sv = s.sv - dv;
    s.suu = s.suu - du * du;
    s.svv = s.svv - dv * dv;
    s.suv = s.suv - du * dv;
    const f64x2 eu = u - s.ku;
    const f64x2 ev = v - s.kv;
    s.su = s.su + eu;
    s.sv = s.sv + ev;
    s.suu = s.suu + eu * eu;
    s.svv = s.svv + ev * ev;
    s.suv = s.suv + eu * ev;
}

inline lanes::mask2 lane_not_finite(const LanePairSums& s) {
    using namespace lanes;
    return operator_or(
        operator_or(operator_or(not_finite(s.ku), not_finite(s.kv)),
                    operator_or(not_finite(s.su), not_finite(s.sv))),
        operator_or(operator_or(not_finite(s.suu), not_finite(s.svv)), not_finite(s.suv)));
}

// recentered_stretches for the pair sums: the window is a window of pairs, and
// neither series may hold a flat window.
template <class Emit, class Redo>
std::size_t recentered_pair_stretches(const double* u, const double* v, std::size_t p,
                                      std::size_t count, std::size_t n,
                                      const RecenteredPairSums& start, Emit&& emit, Redo&& redo) {
    using namespace lanes;
    const f64x2 dn = splat(static_cast<double>(n));
    const double limit = huge_limit<2>;
    const double flat = static_cast<double>(n - 1);
    const std::size_t half = back_half(n);
    const double dh = static_cast<double>(half), dfront = static_cast<double>(n - half);
    const double nd = static_cast<double>(n);
    // Lane 0: the spread floors of the back of the window the group's first
    // stretch starts from, of u and of v.
    f64x2 before_u = splat(column_spread_floor(u + (p - half), half, n));
    f64x2 before_v = splat(column_spread_floor(v + (p - half), half, n));
    const f64x2 zero = splat(0.0);
    LanePairSums first{splat(start.ku), splat(start.kv), splat(start.su), splat(start.sv),
                       splat(start.suu), splat(start.svv), splat(start.suv)};
    std::size_t done = 0;
    for (std::size_t k = 0; k < count; k += 4) {
        const std::size_t real = std::min<std::size_t>(4, count - k);
        std::size_t a[4];
        for (std::size_t g = 0; g < 4; ++g) a[g] = p + (k + std::min(g, real - 1)) * n;
        const double* const us[4] = {u + a[0], u + a[1], u + a[2], u + a[3]};
        const double* const vs[4] = {v + a[0], v + a[1], v + a[2], v + a[3]};
        LanePairSums e01, e23, f01, f23;
        lane_pair_recentre(us, vs, n, dn, e01, e23, f01, f23);
        LanePairSums s01, s23;
        lane_starts(first, e01, e23, real, s01, s23);
        const LanePairSums st01 = s01, st23 = s23;
        // The guard's proof for the four stretches, each series (series_quiet).
        const f64x2 bu01 = spread_floor(e01.su - f01.su, e01.suu - f01.suu, dh, e01.suu, nd);
        const f64x2 bu23 = spread_floor(e23.su - f23.su, e23.suu - f23.suu, dh, e23.suu, nd);
        const f64x2 bv01 = spread_floor(e01.sv - f01.sv, e01.svv - f01.svv, dh, e01.svv, nd);
        const f64x2 bv23 = spread_floor(e23.sv - f23.sv, e23.svv - f23.svv, dh, e23.svv, nd);
        const auto quiet01 =
            series_quiet<2>(st01.ku, st01.suu, zero, e01.ku, e01.suu, zero,
                            wide_min(spread_floor(f01.su, f01.suu, dfront, e01.suu, nd),
                                     f64x2{before_u[0], bu01[0]}),
                            nd) &
            series_quiet<2>(st01.kv, st01.svv, zero, e01.kv, e01.svv, zero,
                            wide_min(spread_floor(f01.sv, f01.svv, dfront, e01.svv, nd),
                                     f64x2{before_v[0], bv01[0]}),
                            nd);
        const auto quiet23 =
            series_quiet<2>(st23.ku, st23.suu, zero, e23.ku, e23.suu, zero,
                            wide_min(spread_floor(f23.su, f23.suu, dfront, e23.suu, nd),
                                     f64x2{bu01[1], bu23[0]}),
                            nd) &
            series_quiet<2>(st23.kv, st23.svv, zero, e23.kv, e23.svv, zero,
                            wide_min(spread_floor(f23.sv, f23.svv, dfront, e23.svv, nd),
                                     f64x2{bv01[1], bv23[0]}),
                            nd);
        {
            const std::size_t r = real - 1;
            const int w = static_cast<int>(r & 1);
            before_u = splat(lane(r < 2 ? bu01 : bu23, w));
            before_v = splat(lane(r < 2 ? bv01 : bv23, w));
        }
        mask2 bad01 = no_fail(), bad23 = no_fail();
        f64x2 ru01 = splat(1.0), ru23 = ru01, rv01 = ru01, rv23 = ru01;
        const auto at = [&](const double* const (&c)[4], int g0, std::ptrdiff_t t) {
            return pair(c[g0] + t, c[g0 + 1] + t);
        };
        const std::ptrdiff_t sn = static_cast<std::ptrdiff_t>(n);
        for (std::ptrdiff_t t = 1 - sn; t < 0; ++t) {
            ru01 = run_step(ru01, at(us, 0, t), at(us, 0, t - 1));
            rv01 = run_step(rv01, at(vs, 0, t), at(vs, 0, t - 1));
            ru23 = run_step(ru23, at(us, 2, t), at(us, 2, t - 1));
            rv23 = run_step(rv23, at(vs, 2, t), at(vs, 2, t - 1));
        }
        for (std::ptrdiff_t t = 0; t < sn; ++t) {
            const f64x2 u01 = at(us, 0, t), v01 = at(vs, 0, t);
            const f64x2 u23 = at(us, 2, t), v23 = at(vs, 2, t);
            ru01 = run_step(ru01, u01, at(us, 0, t - 1));
            rv01 = run_step(rv01, v01, at(vs, 0, t - 1));
            ru23 = run_step(ru23, u23, at(us, 2, t - 1));
            rv23 = run_step(rv23, v23, at(vs, 2, t - 1));
            fail_if(bad01, operator_or(operator_or(above(vabs(u01), limit), above(vabs(v01), limit)),
                                       operator_or(above(ru01, flat), above(rv01, flat))));
            fail_if(bad23, operator_or(operator_or(above(vabs(u23), limit), above(vabs(v23), limit)),
                                       operator_or(above(ru23, flat), above(rv23, flat))));
            const std::size_t tt = static_cast<std::size_t>(t);
            if (t + 1 == sn) {
                emit(a[0] + tt, a[1] + tt, e01);
                emit(a[2] + tt, a[3] + tt, e23);
                break;
            }
            lane_pair_roll(s01, at(us, 0, t - sn), at(vs, 0, t - sn), u01, v01);
            lane_pair_roll(s23, at(us, 2, t - sn), at(vs, 2, t - sn), u23, v23);
            emit(a[0] + tt, a[1] + tt, s01);
            emit(a[2] + tt, a[3] + tt, s23);
        }
        fail_if(bad01, operator_or(lane_not_finite(s01), lane_not_finite(e01)));
        fail_if(bad23, operator_or(lane_not_finite(s23), lane_not_finite(e23)));
        const std::size_t g = first_failed(bad01, bad23, real);
        redo_loud(lane_loud(quiet01), lane_loud(quiet23), g, a, st01, st23, redo);
        if (g != real) return done + g;
        done += real;
        first = lane_carry(e01, e23, real);
    }
    return done;
}

}  // namespace detail

namespace detail {

// The loop of the stretch batches over len inputs, stretches of n: at input
// i, right after a re-centring with the window's values the n inputs before i
// (ready(i)), whole stretches side by side: stretches(i, count) answers how
// many passed, land(i) then sets the state at input i that the last of them
// leaves; elsewhere, and from a stretch that failed, sequential(i, step) runs
// the next `step` inputs one at a time, up to the next re-centring.
template <class Sums, class Ready, class Stretches, class Land, class Sequential>
void stretch_loop(const Sums& s, bool full, std::size_t len, std::size_t n, Ready&& ready,
                  Stretches&& stretches, Land&& land, Sequential&& sequential) {
    std::size_t i = 0;
    std::size_t no_stretches_before = n < 2 ? len : 0;
    while (i < len) {
        if (full && s.updates_since_recentre == 0 && s.huge_terms == 0 && s.reference_set &&
            i >= n && i >= no_stretches_before && len - i >= n && ready(i)) {
            const std::size_t count = (len - i) / n;
            const std::size_t m = stretches(i, count);
            if (m != 0) {
                i += m * n;
                land(i);
            }
            if (m != count) no_stretches_before = i + n;
            continue;
        }
        const std::size_t want =
            full ? n - std::min<std::size_t>(s.updates_since_recentre, n - 1) : n;
        const std::size_t step = std::min<std::size_t>(want, len - i);
        full = sequential(i, step);
        i += step;
    }
}

}  // namespace detail

// Stretches x[a .. a + n) that passed the lanes' other checks (no input huge,
// no window flat, the sums finite), right after the scheduled re-centring over
// x[a - n .. a), stepped again as recentered_run steps them, where the lanes
// found the precision guard firing (redo_loud). Up to the step where it first
// fires the sums are the lanes' own, bit for bit, and so are the answers the
// lanes wrote; from there each step's answer is written again. A stretch's
// last step, the scheduled re-centring, is the lanes' own too.
// The stretches run two at a time in the lanes of a vector, each lane with
// the operations of recentered_push and its guard in their order, up to the
// step where each first fires; the windows there are re-centred side by side
// (lane_recentre, the operations of recentered_refresh on a window that is
// not flat), and the steps after them run two stretches at a time again,
// until either lane's guard fires again (from there, and for the longer
// stretch's last steps, one at a time). No window of a stretch is flat, so no step leaves
// every offset zero, and the counts recentered_remove and recentered_add keep
// beside the sums are not needed. The sums stay finite throughout: the lanes'
// last ones were (a sum that once turns non-finite stays so), and re-centred
// ones hold offsets of inputs within huge_value. So recentered_run's rebuild
// of non-finite sums never runs here.
namespace detail {

// The rounding estimates of two lanes (RecenteredSums' e2 and e4).
struct LaneRounding {
    f64x2 e2, e4;
};

// The sums of lane g as a RecenteredSums, after the early re-centring at the
// guard's first firing (one spent of the budget).
template <int P>
inline RecenteredSums lane_recentered_sums(const LaneMoments& s, const LaneRounding& r, int g) {
    RecenteredSums t;
    t.reference = lane(s.k, g);
    t.reference_set = true;
    t.s1 = lane(s.s1, g);
    t.s2 = lane(s.s2, g);
    t.s3 = lane(s.s3, g);
    t.s4 = lane(s.s4, g);
    t.e2 = lane(r.e2, g);
    t.e4 = lane(r.e4, g);
    t.early_recentres = 1;
    return t;
}

// precision_lost's test of an estimate e (scaled by g) against the measure m,
// lane by lane.
inline lanes::mask2 lanes_outgrow(f64x2 e, f64x2 g, f64x2 m, f64x2 least) {
    return lanes::operator_and(lanes::greater(e * g, m), lanes::greater(e, least));
}

// The first step of the stretch from input a (sums `start`) after which the
// guard fires, or a + n - 1 (the scheduled re-centring) where it never does.
template <int P>
inline std::size_t first_firing(const double* x, std::size_t a, std::size_t n,
                                const MomentLanes<double>& start, double count,
                                const PrecisionScale& scale) {
    RecenteredSums s;
    s.reference = start.k;
    s.reference_set = true;
    s.s1 = start.s1;
    s.s2 = start.s2;
    s.s3 = start.s3;
    s.s4 = start.s4;
    std::size_t i = a;
    for (; i + 1 < a + n; ++i) {
        remove_terms<P>(s, x[i - n] - s.reference);
        add_terms<P>(s, x[i] - s.reference);
        if (precision_lost<P>(s, count, scale)) break;
    }
    return i;
}

// The lanes of `lost` still open fired at step t of their stretches (from
// inputs a): their steps into at, and they close. Whether both are closed.
inline bool note_firings(lanes::mask2 lost, std::size_t t, const std::size_t (&a)[2],
                         bool (&open)[2], std::size_t (&at)[2]) {
    for (int g = 0; g < 2; ++g)
        if (open[g] && lanes::failed(lost, g)) {
            at[g] = a[g] + t;
            open[g] = false;
        }
    return !open[0] && !open[1];
}

// first_firing of two stretches side by side (from inputs a[0] and a[1]):
// each lane with the operations of the one-at-a-time steps and their guard.
template <int P>
inline void first_firings(const double* x, const std::size_t (&a)[2], std::size_t n,
                          const MomentLanes<double>& s0, const MomentLanes<double>& s1,
                          double count, const PrecisionScale& scale, std::size_t (&at)[2]) {
    using namespace lanes;
    LaneMoments s{f64x2{s0.k, s1.k}, f64x2{s0.s1, s1.s1}, f64x2{s0.s2, s1.s2},
                  f64x2{s0.s3, s1.s3}, f64x2{s0.s4, s1.s4}};
    f64x2 e2 = splat(0.0), e4 = splat(0.0);
    const f64x2 dn = splat(count), g2 = splat(scale.g2), g4 = splat(scale.g4);
    const f64x2 least = splat(scale.least);
    at[0] = a[0] + n - 1;
    at[1] = a[1] + n - 1;
    bool open[2] = {true, true};
    const double* const x0 = x + a[0];
    const double* const x1 = x + a[1];
    for (std::size_t t = 0; t + 1 < n; ++t) {
        const f64x2 o = pair(x0 + t - n, x1 + t - n);
        const f64x2 v = pair(x0 + t, x1 + t);
        const f64x2 d = o - s.k;
        const f64x2 e = v - s.k;
        lane_roll<P>(s, o, v);
        e2 = (e2 + d * d) + e * e;
        if constexpr (P == 4) e4 = (e4 + (d * d) * (d * d)) + (e * e) * (e * e);
        const f64x2 q = s.s2 * dn - s.s1 * s.s1;
        mask2 lost = lanes_outgrow(e2, g2, q, least);
        if constexpr (P == 4) lost = operator_or(lost, lanes_outgrow(e4, g4, q * q, least));
        if (failed(lost, 0) || failed(lost, 1)) [[unlikely]] {
            if (note_firings(lost, t, a, open, at)) return;
        }
    }
}

// Of the m stretches from inputs a[0 .. m), those where the guard fires: the
// steps where it first does into at, each stretch's end (its last input + 1)
// into end; answers how many. one(k) gives stretch k's first firing step
// alone, two(k, from, steps) those of stretches k and k + 1 side by side
// (from their inputs `from`), an odd one out alone.
template <class One, class Two>
inline std::size_t firing_stretches(std::size_t m, const std::size_t* a, std::size_t n, One&& one,
                                    Two&& two, std::size_t (&at)[4], std::size_t (&end)[4]) {
    std::size_t first[4];
    for (std::size_t k = 0; k < m; k += 2) {
        if (k + 1 == m) {
            first[k] = one(k);
            continue;
        }
        const std::size_t from[2] = {a[k], a[k + 1]};
        std::size_t steps[2];
        two(k, from, steps);
        first[k] = steps[0];
        first[k + 1] = steps[1];
    }
    std::size_t f = 0;
    for (std::size_t k = 0; k < m; ++k) {
        if (first[k] + 1 >= a[k] + n) continue;
        at[f] = first[k];
        end[f] = a[k] + n;
        ++f;
    }
    return f;
}

// From step i of a stretch that ends at input end - 1, the terms of step i in
// s: the guard's check and the answer of step i, then the steps up to input
// end - 2, one at a time.
template <int P, class Emit, class Missing>
inline void finish_stretch(const double* x, std::size_t n, RecenteredSums& s, std::size_t i,
                           std::size_t end, double count, const PrecisionScale& scale,
                           Emit&& emit, Missing&& missing) {
    for (;;) {
        if (recentre_early<P>(s, count, scale))
            recentered_refresh<P>(s, ColumnWindow{x + (i + 1 - n), n});
        if (s.lost)
            missing(i);
        else
            emit(i, static_cast<const RecenteredSums&>(s), x[i]);
        if (++i + 1 >= end) return;
        remove_terms<P>(s, x[i - n] - s.reference);
        add_terms<P>(s, x[i] - s.reference);
    }
}

// The steps of two stretches after their early re-centrings, side by side:
// lane g from input i[g] (the step after its re-centring) to end[g] - 2.
template <int P, class Emit, class Emit2, class Missing>
inline void redo_two(const double* x, std::size_t n, const std::size_t (&i)[2],
                     const std::size_t (&end)[2], LaneMoments s, double count,
                     const PrecisionScale& scale, Emit&& emit, Emit2&& emit2,
                     Missing&& missing) {
    using namespace lanes;
    LaneRounding r{splat(0.0), splat(0.0)};
    const std::size_t left[2] = {end[0] - 1 - std::min(i[0], end[0] - 1),
                                 end[1] - 1 - std::min(i[1], end[1] - 1)};
    const std::size_t common = std::min(left[0], left[1]);
    const f64x2 dn = splat(count), g2 = splat(scale.g2), g4 = splat(scale.g4);
    const f64x2 least = splat(scale.least);
    const double* const x0 = x + i[0];
    const double* const x1 = x + i[1];
    std::size_t t = 0;
    bool fired = false;
    for (; t < common; ++t) {
        const f64x2 d = pair(x0 + t - n, x1 + t - n) - s.k;
        const f64x2 v = pair(x0 + t, x1 + t);
        const f64x2 e = v - s.k;
        lane_roll<P>(s, pair(x0 + t - n, x1 + t - n), v);
        r.e2 = (r.e2 + d * d) + e * e;
        if constexpr (P == 4) r.e4 = (r.e4 + (d * d) * (d * d)) + (e * e) * (e * e);
        const f64x2 q = s.s2 * dn - s.s1 * s.s1;
        mask2 lost = lanes_outgrow(r.e2, g2, q, least);
        if constexpr (P == 4) lost = operator_or(lost, lanes_outgrow(r.e4, g4, q * q, least));
        if (failed(lost, 0) || failed(lost, 1)) [[unlikely]] {
            fired = true;
            break;
        }
        emit2(i[0] + t, i[1] + t, static_cast<const LaneMoments&>(s), v);
    }
    for (int g = 0; g < 2; ++g) {
        std::size_t at = i[g] + t;
        if (at + 1 >= end[g]) continue;
        RecenteredSums one = lane_recentered_sums<P>(s, r, g);
        if (!fired) {
            // Step `at` is still to take.
            remove_terms<P>(one, x[at - n] - one.reference);
            add_terms<P>(one, x[at] - one.reference);
        }
        finish_stretch<P>(x, n, one, at, end[g], count, scale, emit, missing);
    }
}

// Out of line: the stretch loops it is called from want their registers.
template <int P, class Emit, class Emit2, class Missing>
[[gnu::noinline]] void redo_stretches(const double* x, std::size_t n, std::size_t m, const std::size_t* a,
                    const MomentLanes<double>* start, Emit&& emit, Emit2&& emit2,
                    Missing&& missing) {
    const double count = static_cast<double>(n);
    const PrecisionScale scale(count);
    // The steps where the guard first fires, and the stretches' ends.
    // (Two stretches at a time, an odd one out alone.)
    std::size_t at[4], end[4];
    const std::size_t f = firing_stretches(
        m, a, n, [&](std::size_t k) { return first_firing<P>(x, a[k], n, start[k], count, scale); },
        [&](std::size_t k, const std::size_t (&from)[2], std::size_t (&two)[2]) {
            first_firings<P>(x, from, n, start[k], start[k + 1], count, scale, two);
        },
        at, end);
    if (f == 0) return;
    // Their windows re-centred, four at a time (the last repeated).
    LaneMoments r[2], front[2];
    {
        const double* b[4];
        for (std::size_t g = 0; g < 4; ++g) b[g] = x + (at[std::min(g, f - 1)] + 1 - n);
        lane_recentre<P>(b[0], b[1], b[2], b[3], n, lanes::splat(count), r[0], r[1], front[0],
                         front[1]);
    }
    const LaneRounding zero{lanes::splat(0.0), lanes::splat(0.0)};
    for (std::size_t g = 0; g < f; ++g) {
        const RecenteredSums one = lane_recentered_sums<P>(r[g / 2], zero, static_cast<int>(g & 1));
        emit(at[g], one, x[at[g]]);
    }
    // The steps after them, two stretches at a time (an odd one out alone).
    for (std::size_t g = 0; g < f; g += 2) {
        if (g + 1 == f) {
            RecenteredSums one = lane_recentered_sums<P>(r[g / 2], zero, 0);
            const std::size_t i = at[g] + 1;
            if (i + 1 >= end[g]) continue;
            remove_terms<P>(one, x[i - n] - one.reference);
            add_terms<P>(one, x[i] - one.reference);
            finish_stretch<P>(x, n, one, i, end[g], count, scale, emit, missing);
            continue;
        }
        const std::size_t from[2] = {at[g] + 1, at[g + 1] + 1};
        const std::size_t ends[2] = {end[g], end[g + 1]};
        redo_two<P>(x, n, from, ends, r[g / 2], count, scale, emit, emit2, missing);
    }
}

}  // namespace detail

namespace detail {

// redo_stretches for the pair sums: the pairs' window is kept in the owner's
// ring from a stretch's first firing step on (emit may take it), while its
// steps run one at a time.
struct PairRounding {
    f64x2 eu, ev;
};

inline RecenteredPairSums lane_recentered_pair_sums(const LanePairSums& s, const PairRounding& r,
                                                    int g) {
    RecenteredPairSums t;
    t.reference_set = true;
    t.ku = lane(s.ku, g);
    t.kv = lane(s.kv, g);
    t.su = lane(s.su, g);
    t.sv = lane(s.sv, g);
    t.suu = lane(s.suu, g);
    t.svv = lane(s.svv, g);
    t.suv = lane(s.suv, g);
    t.eu = lane(r.eu, g);
    t.ev = lane(r.ev, g);
    t.early_recentres = 1;
    return t;
}

inline std::size_t first_pair_firing(const double* u, const double* v, std::size_t a,
                                     std::size_t n, const PairLanes<double>& start, double count,
                                     const PrecisionScale& scale) {
    RecenteredPairSums s;
    s.reference_set = true;
    s.ku = start.ku;
    s.kv = start.kv;
    s.su = start.su;
    s.sv = start.sv;
    s.suu = start.suu;
    s.svv = start.svv;
    s.suv = start.suv;
    std::size_t i = a;
    for (; i + 1 < a + n; ++i) {
        pair_remove_terms(s, u[i - n] - s.ku, v[i - n] - s.kv);
        pair_add_terms(s, u[i] - s.ku, v[i] - s.kv);
        if (pair_precision_lost(s, count, scale)) break;
    }
    return i;
}

// first_pair_firing of two stretches side by side, as first_firings.
inline void first_pair_firings(const double* u, const double* v, const std::size_t (&a)[2],
                               std::size_t n, const PairLanes<double>& s0,
                               const PairLanes<double>& s1, double count,
                               const PrecisionScale& scale, std::size_t (&at)[2]) {
    using namespace lanes;
    LanePairSums s{f64x2{s0.ku, s1.ku},   f64x2{s0.kv, s1.kv},   f64x2{s0.su, s1.su},
                   f64x2{s0.sv, s1.sv},   f64x2{s0.suu, s1.suu}, f64x2{s0.svv, s1.svv},
                   f64x2{s0.suv, s1.suv}};
    f64x2 eu = splat(0.0), ev = splat(0.0);
    const f64x2 dn = splat(count), g2 = splat(scale.g2), least = splat(scale.least);
    at[0] = a[0] + n - 1;
    at[1] = a[1] + n - 1;
    bool open[2] = {true, true};
    const double *const u0 = u + a[0], *const u1 = u + a[1];
    const double *const v0 = v + a[0], *const v1 = v + a[1];
    for (std::size_t t = 0; t + 1 < n; ++t) {
        const f64x2 ou = pair(u0 + t - n, u1 + t - n), ov = pair(v0 + t - n, v1 + t - n);
        const f64x2 nu = pair(u0 + t, u1 + t), nv = pair(v0 + t, v1 + t);
        const f64x2 du = ou - s.ku, dv = ov - s.kv;
        const f64x2 fu = nu - s.ku, fv = nv - s.kv;
        lane_pair_roll(s, ou, ov, nu, nv);
        eu = (eu + du * du) + fu * fu;
        ev = (ev + dv * dv) + fv * fv;
        const mask2 lost = operator_or(lanes_outgrow(eu, g2, s.suu * dn - s.su * s.su, least),
                                       lanes_outgrow(ev, g2, s.svv * dn - s.sv * s.sv, least));
        if (failed(lost, 0) || failed(lost, 1)) [[unlikely]] {
            if (note_firings(lost, t, a, open, at)) return;
        }
    }
}

// finish_stretch for the pair sums, the window in `ring` (filled here).
// Unless `checked`, step i is an early re-centring, answered as it stands.
template <class Emit, class Missing>
inline void finish_pair_stretch(FixedRing<std::pair<double, double>>& ring, const double* u,
                                const double* v, std::size_t n, RecenteredPairSums& s,
                                std::size_t i, std::size_t end, bool checked, double count,
                                const PrecisionScale& scale, Emit&& emit, Missing&& missing) {
    std::pair<double, double>* const buf = ring.data();
    for (std::size_t j = 0; j < n; ++j) buf[j] = {u[i + 1 - n + j], v[i + 1 - n + j]};
    std::size_t head = 0, len = n;
    for (;; checked = true) {
        if (checked && pair_recentre_early(s, count, scale)) {
            ring.set_indices(head, len);
            recentered_pair_refresh(s, ring);
        }
        if (s.lost) {
            missing(i);
        } else if constexpr (std::is_invocable_v<Emit&, std::size_t, const RecenteredPairSums&,
                                                 const RingView<std::pair<double, double>>&>) {
            emit(i, static_cast<const RecenteredPairSums&>(s),
                 RingView<std::pair<double, double>>{buf, n, head, len});
        } else {
            emit(i, static_cast<const RecenteredPairSums&>(s));
        }
        if (++i + 1 >= end) break;
        std::pair<double, double> old{};
        ring_push_local(buf, n, head, len, std::pair<double, double>{u[i], v[i]}, old);
        pair_remove_terms(s, old.first - s.ku, old.second - s.kv);
        pair_add_terms(s, u[i] - s.ku, v[i] - s.kv);
    }
    ring.set_indices(head, len);
}

template <class Emit, class Emit2, class Missing>
inline void redo_pair_two(FixedRing<std::pair<double, double>>& ring, const double* u,
                          const double* v, std::size_t n, const std::size_t (&i)[2],
                          const std::size_t (&end)[2], LanePairSums s, double count,
                          const PrecisionScale& scale, Emit&& emit, Emit2&& emit2,
                          Missing&& missing) {
    using namespace lanes;
    PairRounding r{splat(0.0), splat(0.0)};
    const std::size_t left[2] = {end[0] - 1 - std::min(i[0], end[0] - 1),
                                 end[1] - 1 - std::min(i[1], end[1] - 1)};
    const std::size_t common = std::min(left[0], left[1]);
    const f64x2 dn = splat(count), g2 = splat(scale.g2), least = splat(scale.least);
    const double *const u0 = u + i[0], *const u1 = u + i[1];
    const double *const v0 = v + i[0], *const v1 = v + i[1];
    std::size_t t = 0;
    bool fired = false;
    for (; t < common; ++t) {
        const f64x2 ou = pair(u0 + t - n, u1 + t - n), ov = pair(v0 + t - n, v1 + t - n);
        const f64x2 nu = pair(u0 + t, u1 + t), nv = pair(v0 + t, v1 + t);
        const f64x2 du = ou - s.ku, dv = ov - s.kv;
        const f64x2 eu = nu - s.ku, ev = nv - s.kv;
        lane_pair_roll(s, ou, ov, nu, nv);
        r.eu = (r.eu + du * du) + eu * eu;
        r.ev = (r.ev + dv * dv) + ev * ev;
        const mask2 lost =
            operator_or(lanes_outgrow(r.eu, g2, s.suu * dn - s.su * s.su, least),
                        lanes_outgrow(r.ev, g2, s.svv * dn - s.sv * s.sv, least));
        if (failed(lost, 0) || failed(lost, 1)) [[unlikely]] {
            fired = true;
            break;
        }
        emit2(i[0] + t, i[1] + t, static_cast<const LanePairSums&>(s));
    }
    for (int g = 0; g < 2; ++g) {
        const std::size_t at = i[g] + t;
        if (at + 1 >= end[g]) continue;
        RecenteredPairSums one = lane_recentered_pair_sums(s, r, g);
        if (!fired) {
            pair_remove_terms(one, u[at - n] - one.ku, v[at - n] - one.kv);
            pair_add_terms(one, u[at] - one.ku, v[at] - one.kv);
        }
        finish_pair_stretch(ring, u, v, n, one, at, end[g], true, count, scale, emit, missing);
    }
}

// Out of line, as redo_stretches.
template <class Emit, class Emit2, class Missing>
[[gnu::noinline]] void redo_pair_stretches(FixedRing<std::pair<double, double>>& ring, const double* u,
                         const double* v, std::size_t n, std::size_t m, const std::size_t* a,
                         const PairLanes<double>* start, Emit&& emit, Emit2&& emit2,
                         Missing&& missing) {
    const double count = static_cast<double>(n);
    const PrecisionScale scale(count);
    std::size_t at[4], end[4];
    const std::size_t f = firing_stretches(
        m, a, n,
        [&](std::size_t k) { return first_pair_firing(u, v, a[k], n, start[k], count, scale); },
        [&](std::size_t k, const std::size_t (&from)[2], std::size_t (&two)[2]) {
            first_pair_firings(u, v, from, n, start[k], start[k + 1], count, scale, two);
        },
        at, end);
    if (f == 0) return;
    LanePairSums r[2], front[2];
    {
        std::size_t b[4];
        for (std::size_t g = 0; g < 4; ++g) b[g] = at[std::min(g, f - 1)] + 1 - n;
        const double* const us[4] = {u + b[0], u + b[1], u + b[2], u + b[3]};
        const double* const vs[4] = {v + b[0], v + b[1], v + b[2], v + b[3]};
        lane_pair_recentre(us, vs, n, lanes::splat(count), r[0], r[1], front[0], front[1]);
    }
    const PairRounding zero{lanes::splat(0.0), lanes::splat(0.0)};
    for (std::size_t g = 0; g < f; g += 2) {
        if (g + 1 == f) {
            // An odd one out alone, from its early re-centring on.
            RecenteredPairSums one = lane_recentered_pair_sums(r[g / 2], zero, 0);
            finish_pair_stretch(ring, u, v, n, one, at[g], end[g], false, count, scale, emit,
                                missing);
            continue;
        }
        // The answers of the two early re-centrings, then the steps after them.
        for (std::size_t j = 0; j < 2; ++j) {
            RecenteredPairSums one = lane_recentered_pair_sums(r[g / 2], zero, static_cast<int>(j));
            finish_pair_stretch(ring, u, v, n, one, at[g + j], at[g + j] + 2, false, count, scale,
                                emit, missing);
        }
        const std::size_t from[2] = {at[g] + 1, at[g + 1] + 1};
        const std::size_t ends[2] = {end[g], end[g + 1]};
        LanePairSums s = r[g / 2];
        redo_pair_two(ring, u, v, n, from, ends, s, count, scale, emit, emit2, missing);
    }
}

// recentered_run<P>(s, ring, x, emit, missing) with whole stretches side by
// side: stretches(i, count) for the stretch_loop.
template <int P, class Emit, class Emit2, class Missing, class Stretches>
[[gnu::always_inline]] inline void recentered_run_with(RecenteredSums& s, FixedRing<double>& ring, std::span<const double> x,
                         Emit&& emit, Emit2&& emit2, Missing&& missing, Stretches&& stretches) {
    const std::size_t n = ring.capacity();
    // The state the scheduled re-centring over x[i - n .. i) leaves.
    const auto land = [&](std::size_t i) {
        std::copy(x.begin() + (i - n), x.begin() + i, ring.data());
        ring.set_indices(0, n);
        recenter<P>(s, ring);
        s.last = x[i - 1];
        s.run = 1;
        while (s.run < n && x[i - 1 - s.run] == s.last) ++s.run;
    };
    const auto sequential = [&](std::size_t i, std::size_t step) {
        recentered_run<P>(
            s, ring, x.subspan(i, step),
            [&](std::size_t j, const RecenteredSums& sums, double v) { emit(i + j, sums, v); },
            [&](std::size_t j) { missing(i + j); });
        return ring.full();
    };
    // Stretches where the guard fires (redo_loud).
    const auto redo = [&](std::size_t m, const std::size_t* a, const MomentLanes<double>* start) {
        redo_stretches<P>(x.data(), n, m, a, start, emit, emit2, missing);
    };
    stretch_loop(
        s, ring.full(), x.size(), n, [&](std::size_t i) { return all_finite(x.subspan(i - n, n)); },
        [&](std::size_t i, std::size_t count) { return stretches(i, count, redo); }, land,
        sequential);
}

// recentered_pair_run(s, ring, u, v, emit, missing) with whole stretches side
// by side: stretches(i, count) for the stretch_loop.
template <class Emit, class Emit2, class Missing, class Stretches>
[[gnu::always_inline]] inline void recentered_pair_run_with(RecenteredPairSums& s, FixedRing<std::pair<double, double>>& ring,
                              std::span<const double> u, std::span<const double> v, Emit&& emit,
                              Emit2&& emit2, Missing&& missing, Stretches&& stretches) {
    const std::size_t n = ring.capacity();
    // The state the scheduled re-centring over the pairs i - n .. i - 1 leaves.
    const auto land = [&](std::size_t i) {
            std::pair<double, double>* buf = ring.data();
            for (std::size_t j = 0; j < n; ++j) buf[j] = {u[i - n + j], v[i - n + j]};
            ring.set_indices(0, n);
            recentered_pair_refresh(s, ring);
            s.updates_since_recentre = 0;
            s.early_recentres = 0;
            s.last_u = u[i - 1];
            s.last_v = v[i - 1];
            s.run_u = s.run_v = 1;
            while (s.run_u < n && u[i - 1 - s.run_u] == s.last_u) ++s.run_u;
            while (s.run_v < n && v[i - 1 - s.run_v] == s.last_v) ++s.run_v;
    };
    const auto sequential = [&](std::size_t i, std::size_t step) {
            recentered_pair_run(
                s, ring, u.subspan(i, step), v.subspan(i, step),
                [&](std::size_t j, const RecenteredPairSums& sums,
                    const RingView<std::pair<double, double>>& window) {
                    if constexpr (std::is_invocable_v<Emit&, std::size_t, const RecenteredPairSums&,
                                                      const RingView<std::pair<double, double>>&>)
                        emit(i + j, sums, window);
                    else
                        emit(i + j, sums);
                },
                [&](std::size_t j) { missing(i + j); });
            return ring.full();
    };
    // A stretch from pair a where the guard fires (redo_loud); the owner's
    // state is set again by land at the end of the run of stretches.
    const auto redo = [&](std::size_t m, const std::size_t* a, const PairLanes<double>* start) {
        redo_pair_stretches(ring, u.data(), v.data(), n, m, a, start, emit, emit2, missing);
    };
    stretch_loop(
        s, ring.full(), u.size(), n,
        [&](std::size_t i) {
            return all_finite(u.subspan(i - n, n)) && all_finite(v.subspan(i - n, n));
        },
        [&](std::size_t i, std::size_t count) { return stretches(i, count, redo); }, land,
        sequential);
}

}  // namespace detail

// recentered_run<P>(s, ring, x, emit, missing), with emit2(i0, i1, sums, v)
// taking the steps of two stretches at once where the stretches step side by
// side (same answers as emit for each lane).
template <int P, class Emit, class Emit2, class Missing>
void recentered_run_stretches(RecenteredSums& s, FixedRing<double>& ring, std::span<const double> x,
                              Emit&& emit, Emit2&& emit2, Missing&& missing) {
    const std::size_t n = ring.capacity();
    detail::recentered_run_with<P>(s, ring, x, emit, emit2, missing,
                                   [&](std::size_t i, std::size_t count, auto&& redo) {
                                       return detail::recentered_stretches<P>(x.data(), i, count,
                                                                              n, s, emit2, redo);
                                   });
}

// recentered_pair_run(s, ring, u, v, emit, missing), with emit2(i0, i1, sums)
// taking the steps of two stretches at once where the stretches step side by
// side (same answers as emit for each lane).
template <class Emit, class Emit2, class Missing>
void recentered_pair_run_stretches(RecenteredPairSums& s,
                                   FixedRing<std::pair<double, double>>& ring,
                                   std::span<const double> u, std::span<const double> v,
                                   Emit&& emit, Emit2&& emit2, Missing&& missing) {
    const std::size_t n = ring.capacity();
    detail::recentered_pair_run_with(
        s, ring, u, v, emit, emit2, missing, [&](std::size_t i, std::size_t count, auto&& redo) {
            return detail::recentered_pair_stretches(u.data(), v.data(), i, count, n, s, emit2,
                                                     redo);
        });
}

// recentered_variance of two lanes: m = s1 / n; var = s2 / n - m * m, +0.0
// unless it is positive.
inline f64x2 lane_variance(const LaneMoments& s, f64x2 n) {
    const f64x2 m = s.s1 / n;
    return lanes::positive_part(s.s2 / n - m * m);
}

}  // namespace tavelo
