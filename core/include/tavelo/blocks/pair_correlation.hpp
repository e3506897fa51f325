// The correlation of a window of pairs from its pair sums (RecenteredPairSums),
// and the limiting of a correlation-like figure to [-1, 1].
//
// Shared by the two-series correlations: on values, on bar-to-bar changes and
// on ranks (whose sums are formed afresh into the same record).
#pragma once

#include <cmath>

#include "tavelo/blocks/recentered_pair_sums.hpp"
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

}  // namespace tavelo
