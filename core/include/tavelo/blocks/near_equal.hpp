// Two prices that agree to within a fraction of their size: |a - b| is at most
// `tolerance` times the larger of |a| and |b| (equality passing). The candle
// patterns use it for "opens at the previous close", "equal lows" and for a
// body that is a doji in proportion to its price level.
#pragma once

#include <cmath>

namespace tavelo {

inline bool near_equal(double a, double b, double tolerance) {
    const double fa = std::fabs(a);
    const double fb = std::fabs(b);
    return std::fabs(a - b) <= tolerance * (fa > fb ? fa : fb);
}

}  // namespace tavelo
