// The correlation of a window of pairs from its pair sums (RecenteredPairSums),
// and the limiting of a correlation-like figure to [-1, 1].
//
// Shared by the two-series correlations: on values, on bar-to-bar changes and
// on ranks (whose sums are formed afresh into the same record).
#pragma once

#include <cfloat>
#include <cmath>

#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/blocks/recentered_stretches.hpp"
#include "tavelo/blocks/scaled_moments.hpp"

namespace tavelo {

// max(-1, r) then min(1, r), as comparisons that leave a NaN r unchanged.
inline double clamp_unit(double r) {
    if (r < -1.0) r = -1.0;
    if (r > 1.0) r = 1.0;
    return r;
}

// Population correlation of the n pairs summed in s: 0.0 when either variance
// is zero (a flat series), otherwise the covariance over the root of the
// product of the variances, limited to [-1, 1].
inline double pair_correlation(const RecenteredPairSums& s, double n) {
    const double mu = s.su / n;
    const double mv = s.sv / n;
    double vu = s.suu / n - mu * mu;
    double vv = s.svv / n - mv * mv;
    if (!(vu >= 0.0)) vu = 0.0;
    if (!(vv >= 0.0)) vv = 0.0;
    if (vu == 0.0 || vv == 0.0) return 0.0;
    return clamp_unit((s.suv / n - mu * mv) / root_of_product(vu, vv));
}

// pair_correlation of two lanes (recentered_stretches.hpp): the same
// operations, the branches as lane selections.
inline f64x2 lane_pair_correlation(const LanePairSums& s, f64x2 n) {
    using namespace lanes;
    const f64x2 zero = splat(0.0);
    const f64x2 mu = s.su / n;
    const f64x2 mv = s.sv / n;
    f64x2 vu = s.suu / n - mu * mu;
    f64x2 vv = s.svv / n - mv * mv;
    vu = masked(greater_equal(vu, zero), vu);
    vv = masked(greater_equal(vv, zero), vv);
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

}  // namespace tavelo
