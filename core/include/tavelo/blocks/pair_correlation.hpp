// The correlation of a window of pairs from its pair sums (RecenteredPairSums),
// and from the pairs themselves where the sums lost a variance.
//
// Shared by the two-series correlations: on values, on bar-to-bar changes and
// on ranks (whose sums are formed afresh into the same record).
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/blocks/recentered_stretches.hpp"
#include "tavelo/blocks/scaled_moments.hpp"

namespace tavelo {

// The means of the offsets and the variances (before the floor at zero) of
// the n pairs summed in s.
struct PairMoments {
    double mu, mv, vu, vv;
};

inline PairMoments pair_moments(const RecenteredPairSums& s, double n) {
    const double mu = s.su / n;
    const double mv = s.sv / n;
    return {mu, mv, s.suu / n - mu * mu, s.svv / n - mv * mv};
}

// Population correlation of the n pairs summed in s (m their pair_moments):
// 0.0 when either variance is zero (a flat series), otherwise the covariance
// over the root of the product of the variances, limited to [-1, 1].
inline double pair_correlation_of(const RecenteredPairSums& s, double n, const PairMoments& m) {
    double vu = m.vu;
    double vv = m.vv;
    if (!(vu >= 0.0)) vu = 0.0;
    if (!(vv >= 0.0)) vv = 0.0;
    if (vu == 0.0 || vv == 0.0) return 0.0;
    return clamp_unit((s.suv / n - m.mu * m.mv) / root_of_product(vu, vv));
}

inline double pair_correlation(const RecenteredPairSums& s, double n) {
    return pair_correlation_of(s, n, pair_moments(s, n));
}

// Whether the sums of a window of n pairs lost a series' variance
// (variance_lost): a series is flat when its run of equal values covers the
// window. for_each visits the window's pairs oldest first (a callable taking
// a callable of two doubles); `held` is a pair the window holds (or zeros):
// where its magnitude alone reaches UNDERFLOW_SCALE, the window's largest
// does too, and the window is not scanned for it.
template <class ForEach>
bool pair_variances_lost(const RecenteredPairSums& s, double n, const PairMoments& m,
                         const ForEach& for_each,
                         std::pair<double, double> held = {0.0, 0.0}) {
    const auto top = [&](bool second) {
        const double known = std::fabs(second ? held.second : held.first);
        if (known >= UNDERFLOW_SCALE) return known;
        double t = 0.0;
        for_each([&](double u, double v) { t = std::fmax(t, std::fabs(second ? v : u)); });
        return t;
    };
    return variance_lost(m.vu, static_cast<double>(s.run_u) >= n, [&] { return top(false); }) ||
           variance_lost(m.vv, static_cast<double>(s.run_v) >= n, [&] { return top(true); });
}

// The correlation of a window whose pairs for_each visits, oldest first,
// where its sums s (m their pair_moments) lost a series' variance (values so
// large that their squares overflow, or so small that they underflow): the
// pairs themselves at a power-of-two scale (rescaled_pair_correlation).
// Nothing where the sums hold both variances.
template <class ForEach>
std::optional<double> pair_correlation_rescue(const RecenteredPairSums& s, double n,
                                              const PairMoments& m, const ForEach& for_each,
                                              std::pair<double, double> held = {0.0, 0.0}) {
    if (!out_of_normal_range(m.vu) && !out_of_normal_range(m.vv)) return std::nullopt;
    if (!pair_variances_lost(s, n, m, for_each, held)) return std::nullopt;
    return rescaled_pair_correlation(for_each, n);
}

namespace detail {
// window_pair_correlation where a variance left the normal range, out of the
// callers' way (the sums taken by value, so that callers keep theirs in
// registers).
template <class ForEach>
[[gnu::cold, gnu::noinline]] double unusual_pair_correlation(const RecenteredPairSums s,
                                                             double n, const PairMoments m,
                                                             const ForEach& for_each) {
    if (const auto r = pair_correlation_rescue(s, n, m, for_each)) return *r;
    return pair_correlation_of(s, n, m);
}
}  // namespace detail

// pair_correlation, or its rescue (pair_correlation_rescue) from the window's
// pairs.
template <class ForEach>
double window_pair_correlation(const RecenteredPairSums& s, double n, const ForEach& for_each) {
    const PairMoments m = pair_moments(s, n);
    if (out_of_normal_range(m.vu) || out_of_normal_range(m.vv)) [[unlikely]]
        return detail::unusual_pair_correlation(s, n, m, for_each);
    return pair_correlation_of(s, n, m);
}

// The pairs of a ring of pairs, oldest first, for window_pair_correlation.
template <class Ring>
auto ring_pairs(const Ring& ring) {
    return [&ring](auto&& f) {
        ring.for_each([&](const std::pair<double, double>& p) { f(p.first, p.second); });
    };
}

// Whether pair_correlation_rescue may answer some lane of a step otherwise
// than its sums do (s the lanes' sums, n the window's length, u, v the newest
// pair of each lane's window, held in it): only where a variance as the sums
// give it (before the floor at zero) is beyond the float range (or NaN), or
// below the normal range while that series' newest value is below
// UNDERFLOW_SCALE in magnitude (pair_variances_lost asks the window's largest
// only then). A flat window of prices answers from its sums.
template <class V>
[[gnu::always_inline]] inline bool rescue_may_answer(const PairLanes<V>& s, const V& n,
                                                     const V& u, const V& v) {
    using M = decltype(V{} < V{});
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    const auto magnitude = [](const V& a) {
        return reinterpret_cast<V>(reinterpret_cast<M>(a) & std::int64_t{0x7fffffffffffffff});
    };
    const V mu = s.su / n;
    const V mv = s.sv / n;
    const V vu = s.suu / n - mu * mu;
    const V vv = s.svv / n - mv * mv;
    const M m = ~(magnitude(vu) <= DBL_MAX) | ~(magnitude(vv) <= DBL_MAX) |
                ((vu < DBL_MIN) & (magnitude(u) < UNDERFLOW_SCALE)) |
                ((vv < DBL_MIN) & (magnitude(v) < UNDERFLOW_SCALE));
    for (std::size_t w = 0; w < W; ++w)
        if (m[w] != 0) return true;
    return false;
}

// pair_correlation of two lanes (recentered_stretches.hpp): the same
// operations, the branches as lane selections. `unusual` is set when a lane's
// variance falls outside the normal range (the lanes window_pair_correlation
// may answer otherwise: rescue_may_answer tells).
inline f64x2 lane_pair_correlation(const LanePairSums& s, f64x2 n, bool& unusual) {
    using namespace lanes;
    const f64x2 zero = splat(0.0);
    const f64x2 mu = s.su / n;
    const f64x2 mv = s.sv / n;
    f64x2 vu = s.suu / n - mu * mu;
    f64x2 vv = s.svv / n - mv * mv;
    vu = masked(greater_equal(vu, zero), vu);
    vv = masked(greater_equal(vv, zero), vv);
    unusual = !both(operator_and(
        operator_and(greater_equal(vu, splat(DBL_MIN)), less_equal(vu, splat(DBL_MAX))),
        operator_and(greater_equal(vv, splat(DBL_MIN)), less_equal(vv, splat(DBL_MAX)))));
    const f64x2 num = s.suv / n - mu * mv;
    // root_of_product, lane by lane.
    const f64x2 p = vu * vv;
    const mask2 normal = operator_and(greater_equal(p, splat(DBL_MIN)), less_equal(p, splat(DBL_MAX)));
    f64x2 root = vsqrt(p);
    if (!both(normal)) root = select(normal, root, vsqrt(vu) * vsqrt(vv));
    f64x2 r = num / root;
    r = select(less(r, splat(-1.0)), splat(-1.0), r);
    r = select(greater(r, splat(1.0)), splat(1.0), r);
    return masked(operator_and(greater(vu, zero), greater(vv, zero)), r);
}

// The pair sums of lane w of a group's sums (the fields the correlation reads).
template <class V>
inline RecenteredPairSums lane_pair_sums(const PairLanes<V>& s, std::size_t w) {
    RecenteredPairSums r;
    r.su = s.su[w];
    r.sv = s.sv[w];
    r.suu = s.suu[w];
    r.svv = s.svv[w];
    r.suv = s.suv[w];
    return r;
}

}  // namespace tavelo
