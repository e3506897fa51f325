#include "tavelo/blocks/hilbert_core.hpp"

#include <cmath>

namespace tavelo {

namespace {

constexpr double EPS = 2.220446049250313e-16;

// The Hilbert filter of seven values, newest first.
template <class W>
double hilbert(const W& w) {
    return ((0.5769 * w[2] + 0.0962 * w[0]) - 0.5769 * w[4]) - 0.0962 * w[6];
}

// Limited to [lo, hi]; a NaN passes through.
double clamp_nan(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

}  // namespace

HilbertStep HilbertCore::step(double x) {
    HilbertStep r;
    price.push(x);
    if (!price.full()) return r;
    const double s = ((2.0 * price[2] + (3.0 * price[1] + 4.0 * price[0])) + price[3]) / 10.0;
    r.smoothed = true;
    r.smooth = s;
    smooth.push(s);
    if (!smooth.full()) return r;
    r.smooth_full = true;

    const double adj = clamp_nan(period, 6.0, 50.0) * 0.075 + 0.54;
    detrender.push(hilbert(smooth) * adj);
    if (!detrender.full()) return r;

    const double q1 = hilbert(detrender) * adj;
    const double i1 = detrender[3];
    q1w.push(q1);
    i1w.push(i1);
    if (!(i1w.full() && q1w.full())) return r;

    const double ji = hilbert(i1w) * adj;
    const double jq = hilbert(q1w) * adj;
    const double i2p = i2, q2p = q2;
    i2 = 0.2 * (i1 - jq) + 0.8 * i2p;
    q2 = 0.8 * q2p + 0.2 * (ji + q1);
    re = 0.2 * (q2 * q2p + i2p * i2) + 0.8 * re;
    im = 0.2 * (i2 * q2p - i2p * q2) + 0.8 * im;

    const double pp = period;
    double cand = pp;
    if (std::fabs(re) > EPS && std::fabs(im) > EPS) cand = 6.283185307179586 / std::atan2(im, re);
    // The min and the max ignore a NaN operand; the clamp lets one through.
    cand = std::fmin(cand, 1.5 * pp);
    cand = std::fmax(cand, 0.67 * pp);
    cand = clamp_nan(cand, 6.0, 50.0);
    period = 0.8 * pp + 0.2 * cand;

    r.bar = true;
    r.i1 = i1;
    r.q1 = q1;
    r.period = period;
    return r;
}

}  // namespace tavelo
