// Ratios of window moments whose ordinary arithmetic leaves the float range.
//
// A correlation divides by the root of the product of two variances, and a
// skewness by the variance to the power 1.5: with values around 1e80 the
// product overflows, around 1e-150 it underflows, although the ratio itself is
// an ordinary number; around 1e297 the variances themselves overflow, around
// 1e-299 they underflow to zero. These helpers take over only on those paths:
// every other input keeps the arithmetic of its caller.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstddef>

namespace tavelo {

// max(-1, r) then min(1, r), as comparisons that leave a NaN r unchanged.
inline double clamp_unit(double r) {
    if (r < -1.0) r = -1.0;
    if (r > 1.0) r = 1.0;
    return r;
}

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

// A series whose values are all below this in magnitude may lose its variance
// to underflow: the squares of its offsets fall below the normal range. Above
// it, two different values differ by so much that the squares stay normal,
// and a variance the sums give as zero comes of their rounding alone.
inline constexpr double UNDERFLOW_SCALE = 0x1p-400;

// Whether a window's variance as its running sums give it (before any floor
// at zero) lost the series' spread: beyond the float range (a square
// overflowed), or below its normal range for a series that is not flat and
// whose largest magnitude held (top(), asked only then) is below
// UNDERFLOW_SCALE.
template <class Top>
bool variance_lost(double var, bool flat, Top&& top) {
    if (!(std::fabs(var) <= DBL_MAX)) return true;
    if (var >= DBL_MIN || flat) return false;
    return top() < UNDERFLOW_SCALE;
}

// The population skewness of the n values visited by for_each (a callable
// taking a callable of one double), in two passes at a power-of-two scale
// (exact): the values are brought near 1 for their mean, the deviations near
// 1 for their moments. 0.0 for a window without spread (equal values).
template <class ForEach>
double rescaled_skewness(ForEach&& for_each, double n) {
    double top = 0.0;
    bool flat = true, first = true;
    double head = 0.0;
    for_each([&](double v) {
        top = std::fmax(top, std::fabs(v));
        if (first) head = v;
        flat = flat && v == head;
        first = false;
    });
    if (top == 0.0 || flat) return 0.0;
    const int scale = -std::ilogb(top);
    double sum = 0.0;
    for_each([&](double v) { sum = sum + std::scalbn(v, scale); });
    const double mean = sum / n;
    double spread = 0.0;
    for_each([&](double v) { spread = std::fmax(spread, std::fabs(std::scalbn(v, scale) - mean)); });
    if (spread == 0.0) return 0.0;
    const int unit = -std::ilogb(spread);
    double s2 = 0.0, s3 = 0.0;
    for_each([&](double v) {
        const double d = std::scalbn(std::scalbn(v, scale) - mean, unit);
        const double d2 = d * d;
        s2 = s2 + d2;
        s3 = s3 + d2 * d;
    });
    const double m2 = s2 / n;
    if (!(m2 > 0.0)) return 0.0;
    return (s3 / n) / (std::sqrt(m2) * m2);
}

// The pairs (u[j], v[j]) for j = 0 .. n - 1, for the rescues: the window of
// a batch's output whose last n inputs are all accepted.
struct ContiguousPairs {
    const double* u;
    const double* v;
    std::size_t n;
    template <class F>
    void operator()(F&& f) const {
        for (std::size_t j = 0; j < n; ++j) f(u[j], v[j]);
    }
};

// The correlation of the pairs (u, v) visited by for_each (a callable taking
// a callable of two doubles), in two passes at a power-of-two scale per
// series (exact), as rescaled_skewness: the sums of the squared and crossed
// deviations, limited to [-1, 1]. 0.0 when either series is flat; NaN for a
// window holding a value that is not finite.
template <class ForEach>
double rescaled_pair_correlation(ForEach&& for_each, double n) {
    double top_u = 0.0, top_v = 0.0;
    bool flat_u = true, flat_v = true, first = true, finite_all = true;
    double head_u = 0.0, head_v = 0.0;
    for_each([&](double u, double v) {
        // fmax passes over a NaN: the check below must not.
        finite_all = finite_all && std::fabs(u) <= DBL_MAX && std::fabs(v) <= DBL_MAX;
        top_u = std::fmax(top_u, std::fabs(u));
        top_v = std::fmax(top_v, std::fabs(v));
        if (first) {
            head_u = u;
            head_v = v;
        }
        flat_u = flat_u && u == head_u;
        flat_v = flat_v && v == head_v;
        first = false;
    });
    if (!finite_all) return std::nan("");
    if (flat_u || flat_v) return 0.0;
    const int eu = -std::ilogb(top_u), ev = -std::ilogb(top_v);
    double su = 0.0, sv = 0.0;
    for_each([&](double u, double v) {
        su = su + std::scalbn(u, eu);
        sv = sv + std::scalbn(v, ev);
    });
    const double mu = su / n, mv = sv / n;
    double spread_u = 0.0, spread_v = 0.0;
    for_each([&](double u, double v) {
        spread_u = std::fmax(spread_u, std::fabs(std::scalbn(u, eu) - mu));
        spread_v = std::fmax(spread_v, std::fabs(std::scalbn(v, ev) - mv));
    });
    if (spread_u == 0.0 || spread_v == 0.0) return 0.0;
    const int fu = -std::ilogb(spread_u), fv = -std::ilogb(spread_v);
    double suu = 0.0, svv = 0.0, suv = 0.0;
    for_each([&](double u, double v) {
        const double du = std::scalbn(std::scalbn(u, eu) - mu, fu);
        const double dv = std::scalbn(std::scalbn(v, ev) - mv, fv);
        suu = suu + du * du;
        svv = svv + dv * dv;
        suv = suv + du * dv;
    });
    return clamp_unit(suv / std::sqrt(suu * svv));
}

}  // namespace tavelo
