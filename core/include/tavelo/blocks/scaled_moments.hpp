// Ratios of window moments whose ordinary arithmetic leaves the float range.
//
// A correlation divides by the root of the product of two variances, and a
// skewness by the variance to the power 1.5: with values around 1e80 the
// product overflows, around 1e-150 it underflows, although the ratio itself is
// an ordinary number. These helpers take over only on those paths: every
// other input keeps the arithmetic of its caller.
#pragma once

#include <cfloat>
#include <cmath>

namespace tavelo {

// Whether a denominator lost its precision or its finiteness: outside the
// normal range of float64.
inline bool out_of_normal_range(double d) { return !(d >= DBL_MIN && d <= DBL_MAX); }

// The root of vx * vy for two positive variances: sqrt(vx * vy), or
// sqrt(vx) * sqrt(vy) when the product leaves the normal range.
inline double root_of_product(double vx, double vy) {
    const double p = vx * vy;
    if (out_of_normal_range(p)) return std::sqrt(vx) * std::sqrt(vy);
    return std::sqrt(p);
}

// The skewness formula's denominator below this leaves a small skewness's
// numerator without its full precision (or without any, once it underflows).
inline constexpr double SKEWNESS_DENOMINATOR_FLOOR = 0x1p-900;

// The population skewness of the n values visited by for_each (a callable
// taking a callable of one double), in two passes at a power-of-two scale
// (exact): the values are brought near 1 for their mean, the deviations near
// 1 for their moments. 0.0 for a window without spread.
template <class ForEach>
double rescaled_skewness(ForEach&& for_each, double n) {
    double top = 0.0;
    for_each([&](double v) { top = std::fmax(top, std::fabs(v)); });
    if (top == 0.0) return 0.0;
    const double scale = std::ldexp(1.0, -std::ilogb(top));
    double sum = 0.0;
    for_each([&](double v) { sum = sum + v * scale; });
    const double mean = sum / n;
    double spread = 0.0;
    for_each([&](double v) { spread = std::fmax(spread, std::fabs(v * scale - mean)); });
    if (spread == 0.0) return 0.0;
    const double unit = std::ldexp(1.0, -std::ilogb(spread));
    double s2 = 0.0, s3 = 0.0;
    for_each([&](double v) {
        const double d = (v * scale - mean) * unit;
        const double d2 = d * d;
        s2 = s2 + d2;
        s3 = s3 + d2 * d;
    });
    const double m2 = s2 / n;
    if (!(m2 > 0.0)) return 0.0;
    return (s3 / n) / (std::sqrt(m2) * m2);
}

}  // namespace tavelo
