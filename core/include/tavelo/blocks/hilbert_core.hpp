// The homodyne Hilbert-transform pipeline shared by the cycle studies: price
// smoothing, detrending, in-phase and quadrature components, the homodyne
// product and the period estimate, in one fixed order of operations.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace tavelo {

// A fixed-capacity window read newest first: element 0 is the value pushed
// last, element k the one pushed k pushes earlier; a push into a full window
// drops the oldest value.
template <std::size_t Cap>
struct RecentWindow {
    std::array<double, Cap> buf{};
    std::size_t head = 0;  // slot of the newest value
    std::size_t len = 0;

    void push(double v) {
        head = head == 0 ? Cap - 1 : head - 1;
        buf[head] = v;
        if (len < Cap) ++len;
    }
    double operator[](std::size_t k) const {
        const std::size_t j = head + k;
        return buf[j >= Cap ? j - Cap : j];
    }
    std::size_t size() const { return len; }
    bool full() const { return len == Cap; }
    void clear() { head = len = 0; }
};

// What one input did to the pipeline.
struct HilbertStep {
    bool smoothed = false;    // a smoothed price was made (from the 4th input on)
    double smooth = 0.0;      // that smoothed price
    bool smooth_full = false; // the smooth window held 7 values after the push
    bool bar = false;         // a core result: every field below is set
    double i1 = 0.0, q1 = 0.0, period = 0.0;
};

struct HilbertCore {
    RecentWindow<4> price;
    RecentWindow<7> smooth, detrender, q1w, i1w;
    double i2 = 0.0, q2 = 0.0, re = 0.0, im = 0.0, period = 0.0;

    // One finite input through the pipeline.
    HilbertStep step(double x);
    void reset() { *this = HilbertCore{}; }
    // Every window full: each further finite input makes a bar
    // (hilbert_core_run takes over from here).
    bool steady() const { return q1w.full(); }
};

// The pipeline's arithmetic, shared by the step and the batch loop.

// The weighted price of four, newest first.
inline double hilbert_smooth(double p0, double p1, double p2, double p3) {
    return ((2.0 * p2 + (3.0 * p1 + 4.0 * p0)) + p3) / 10.0;
}

// The Hilbert filter of seven values given those 0, 2, 4 and 6 pushes back.
inline double hilbert_filter(double w0, double w2, double w4, double w6) {
    return ((0.5769 * w2 + 0.0962 * w0) - 0.5769 * w4) - 0.0962 * w6;
}

// Limited to [lo, hi]; a NaN passes through.
inline double hilbert_clamp(double v, double lo, double hi) {
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// std::fmin and std::fmax without the library call: a NaN operand is ignored.
// Where the two compare equal the first is answered; the period's two never
// are zeros of opposite signs (the period is +0.0 or at least 1.2, the
// candidate the period itself or at least 2 in size), so that choice is free.
inline double hilbert_min(double a, double b) {
    if (std::isnan(a)) return b;
    return b < a ? b : a;
}
inline double hilbert_max(double a, double b) {
    if (std::isnan(a)) return b;
    return b > a ? b : a;
}

// The filters' gain for the previous period.
inline double hilbert_adjust(double period) {
    return hilbert_clamp(period, 6.0, 50.0) * 0.075 + 0.54;
}

// The phasor advanced by one bar's components (i1, q1) and their filtered
// forms (ji, jq), the homodyne product (re, im) and the period after it.
inline void hilbert_homodyne(double i1, double q1, double ji, double jq, double& i2, double& q2,
                             double& re, double& im, double& period) {
    const double i2p = i2, q2p = q2;
    i2 = 0.2 * (i1 - jq) + 0.8 * i2p;
    q2 = 0.8 * q2p + 0.2 * (ji + q1);
    re = 0.2 * (q2 * q2p + i2p * i2) + 0.8 * re;
    im = 0.2 * (i2 * q2p - i2p * q2) + 0.8 * im;

    constexpr double EPS = 2.220446049250313e-16;
    const double pp = period;
    double cand = pp;
    if (std::fabs(re) > EPS && std::fabs(im) > EPS) cand = 6.283185307179586 / std::atan2(im, re);
    // The min and the max ignore a NaN operand; the clamp lets one through.
    cand = hilbert_min(cand, 1.5 * pp);
    cand = hilbert_max(cand, 0.67 * pp);
    cand = hilbert_clamp(cand, 6.0, 50.0);
    period = 0.8 * pp + 0.2 * cand;
}

// The last Cap values of a full RecentWindow in its own slot order, each slot
// held twice so the value k pushes back is v[h + k], without a wrap.
template <std::size_t Cap>
struct LagRing {
    double v[2 * Cap];
    std::size_t h;

    explicit LagRing(const RecentWindow<Cap>& w) : h(w.head) {
        for (std::size_t j = 0; j < Cap; ++j) v[j] = v[j + Cap] = w.buf[j];
    }
    void push(double x) {
        h = h == 0 ? Cap - 1 : h - 1;
        v[h] = x;
        v[h + Cap] = x;
    }
    double operator[](std::size_t k) const { return v[h + k]; }
    // Back into the (full) window, slot for slot.
    void store(RecentWindow<Cap>& w) const {
        w.head = h;
        for (std::size_t j = 0; j < Cap; ++j) w.buf[j] = v[j];
    }
};

// x[begin .. end) through a steady core, its state in locals: a non-finite
// input calls gap(i) and changes nothing; every other makes a bar, calling
// bar(i, smooth, i1, q1, period) with the values step's HilbertStep holds.
// Bit for bit the core's step fed the finite inputs one at a time, and the
// core ends as those steps leave it.
template <class Bar, class Gap>
void hilbert_core_run(HilbertCore& c, const double* x, std::size_t begin, std::size_t end,
                      Bar&& bar, Gap&& gap) {
    LagRing<4> price(c.price);
    LagRing<7> sm(c.smooth), dt(c.detrender), qw(c.q1w), iw(c.i1w);
    double i2 = c.i2, q2 = c.q2, re = c.re, im = c.im, period = c.period;
    for (std::size_t i = begin; i < end; ++i) {
        const double v = x[i];
        if (!std::isfinite(v)) {
            gap(i);
            continue;
        }
        price.push(v);
        const double s = hilbert_smooth(v, price[1], price[2], price[3]);
        sm.push(s);
        const double adj = hilbert_adjust(period);
        const double d = hilbert_filter(s, sm[2], sm[4], sm[6]) * adj;
        dt.push(d);
        const double q1 = hilbert_filter(d, dt[2], dt[4], dt[6]) * adj;
        const double i1 = dt[3];
        qw.push(q1);
        iw.push(i1);
        const double ji = hilbert_filter(i1, iw[2], iw[4], iw[6]) * adj;
        const double jq = hilbert_filter(q1, qw[2], qw[4], qw[6]) * adj;
        hilbert_homodyne(i1, q1, ji, jq, i2, q2, re, im, period);
        bar(i, s, i1, q1, period);
    }
    price.store(c.price);
    sm.store(c.smooth);
    dt.store(c.detrender);
    qw.store(c.q1w);
    iw.store(c.i1w);
    c.i2 = i2;
    c.q2 = q2;
    c.re = re;
    c.im = im;
    c.period = period;
}

// The period smoothing of the studies that keep one: 0.33 p + 0.67 previous.
inline double smooth_period(double period, double previous) {
    return 0.33 * period + 0.67 * previous;
}

}  // namespace tavelo
