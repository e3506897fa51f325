#include "tavelo/blocks/hilbert_core.hpp"

#include <cmath>

namespace tavelo {

HilbertStep HilbertCore::step(double x) {
    HilbertStep r;
    price.push(x);
    if (!price.full()) return r;
    const double s = hilbert_smooth(price[0], price[1], price[2], price[3]);
    r.smoothed = true;
    r.smooth = s;
    smooth.push(s);
    if (!smooth.full()) return r;
    r.smooth_full = true;

    const double adj = hilbert_adjust(period);
    detrender.push(hilbert_filter(smooth[0], smooth[2], smooth[4], smooth[6]) * adj);
    if (!detrender.full()) return r;

    const double q1 = hilbert_filter(detrender[0], detrender[2], detrender[4], detrender[6]) * adj;
    const double i1 = detrender[3];
    q1w.push(q1);
    i1w.push(i1);
    if (!(i1w.full() && q1w.full())) return r;

    const double ji = hilbert_filter(i1w[0], i1w[2], i1w[4], i1w[6]) * adj;
    const double jq = hilbert_filter(q1w[0], q1w[2], q1w[4], q1w[6]) * adj;
    hilbert_homodyne(i1, q1, ji, jq, i2, q2, re, im, period);

    r.bar = true;
    r.i1 = i1;
    r.q1 = q1;
    r.period = period;
    return r;
}

}  // namespace tavelo
