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

// The pipeline's state beside its windows: the recursive stages, and what
// the homodyne knows to be exactly zero.
//
// A Hilbert filter over equal values is 0 in exact arithmetic, but not in
// floating point, where it leaves a residue of about 1e-16 of the level; the
// homodyne multiplies such residues into Re and Im and tests those against an
// absolute 2.22e-16, so a run of equal prices would decide the period by the
// price level. The detrender of four equal smoothed prices is therefore
// taken as exactly 0 on the homodyne's side (I1, Q1 and their filters jI, jQ,
// where the zeros then carry through exactly), while I1 and Q1 themselves are
// answered as computed.
struct HilbertState {
    double i2 = 0.0, q2 = 0.0, re = 0.0, im = 0.0, period = 0.0;
    // Bit k: the detrended value k pushes back is exactly 0 to the homodyne
    // (bits 0 to 15).
    std::uint32_t zeros = 0;
    // Of the last bar whose I1 window and jQ met the condition of the cross
    // term's cancellation (see hilbert_advance): its cross term cancelled and
    // the period held, so I2 is again -0.0962 adj Q2 in exact arithmetic, adj
    // the gain the next bar uses;
    bool aligned = false;
    // or it was the first of a movement after such zeros (its Q1 not 0) and
    // held the period: what the cross term of a second such bar is made of,
    // the Q1, the period before it, c Q2' + I2' and Q2'.
    bool first_moving = false;
    double first_q = 0.0, first_period = 0.0, first_mu = 0.0, first_q2 = 0.0;
};

struct HilbertCore {
    RecentWindow<4> price;
    // detrender as computed (I1 and Q1 come from it); q1w and i1w hold the
    // homodyne's Q1 and I1, exact zeros where `zeros` says so.
    RecentWindow<7> smooth, detrender, q1w, i1w;
    HilbertState h;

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
// The cross term I2 Q2' - I2' Q2 is the rounded difference (PLAIN), or where
// that difference would be a residue (hilbert_advance tells when), exactly 0
// (ZERO) or `given` (GIVEN). (Bodies of their own, so that the common one
// carries no choice on the way to the period.) Answers whether the period
// turned (took a candidate from the arc tangent).
enum class Cross { PLAIN, ZERO, GIVEN };
template <Cross kind>
inline bool hilbert_homodyne(double i1, double q1, double ji, double jq, HilbertState& h,
                             double given = 0.0) {
    const double i2p = h.i2, q2p = h.q2;
    h.i2 = 0.2 * (i1 - jq) + 0.8 * i2p;
    h.q2 = 0.8 * q2p + 0.2 * (ji + q1);
    h.re = 0.2 * (h.q2 * q2p + i2p * h.i2) + 0.8 * h.re;
    const double cross = kind == Cross::ZERO    ? 0.0
                         : kind == Cross::GIVEN ? given
                                                : h.i2 * q2p - i2p * h.q2;
    h.im = 0.2 * cross + 0.8 * h.im;

    constexpr double EPS = 2.220446049250313e-16;
    const double pp = h.period;
    double cand = pp;
    const bool turn = std::fabs(h.re) > EPS && std::fabs(h.im) > EPS;
    if (turn) cand = 6.283185307179586 / std::atan2(h.im, h.re);
    // The min and the max ignore a NaN operand; the clamp lets one through.
    cand = hilbert_min(cand, 1.5 * pp);
    cand = hilbert_max(cand, 0.67 * pp);
    cand = hilbert_clamp(cand, 6.0, 50.0);
    h.period = 0.8 * pp + 0.2 * cand;
    return turn;
}

// Whether the four smoothed prices the detrender filters are equal (and
// finite: an infinity there is an overflow of the smoothing, not a level).
inline bool hilbert_equal(double w0, double w2, double w4, double w6) {
    return w0 == w2 && w0 == w4 && w0 == w6 && std::isfinite(w0);
}

// One finite input through the pipeline, over the windows of a HilbertCore
// (RecentWindow) or of the batch loop (LagRing, always full): the one body of
// both. A window answers full(), push(v) and [k], the value k pushes back.
// Inlined into each: the batch loop keeps the state in registers.
template <class Price, class Window>
[[gnu::always_inline]] inline HilbertStep hilbert_advance(Price& price, Window& smooth,
                                                          Window& detrender, Window& q1w,
                                                          Window& i1w, HilbertState& h, double x) {
    HilbertStep r;
    price.push(x);
    if (!price.full()) return r;
    const double s = hilbert_smooth(price[0], price[1], price[2], price[3]);
    r.smoothed = true;
    r.smooth = s;
    smooth.push(s);
    if (!smooth.full()) return r;
    r.smooth_full = true;

    const double adj = hilbert_adjust(h.period);
    const double d = hilbert_filter(smooth[0], smooth[2], smooth[4], smooth[6]) * adj;
    detrender.push(d);
    const bool flat = hilbert_equal(smooth[0], smooth[2], smooth[4], smooth[6]);
    h.zeros = ((h.zeros << 1) | (flat ? 1u : 0u)) & 0xFFFFu;
    if (!detrender.full()) return r;

    const double q1 = hilbert_filter(detrender[0], detrender[2], detrender[4], detrender[6]) * adj;
    const double i1 = detrender[3];
    // The homodyne's I1 and Q1: the same where no exact zero is about.
    double hi1 = i1, hq1 = q1;
    if ((h.zeros & 0x7Fu) != 0) {
        const auto z = [&](std::size_t k) {
            return ((h.zeros >> k) & 1u) != 0 ? 0.0 : detrender[k];
        };
        hi1 = z(3);
        hq1 = hilbert_filter(z(0), z(2), z(4), z(6)) * adj;
    }
    q1w.push(hq1);
    i1w.push(hi1);
    if (!(i1w.full() && q1w.full())) return r;

    const double ji = hilbert_filter(i1w[0], i1w[2], i1w[4], i1w[6]) * adj;
    const double jq = hilbert_filter(q1w[0], q1w[2], q1w[4], q1w[6]) * adj;
    // I1's window all exact zeros (so I1 = jI = 0: the detrended values 3, 5,
    // 7 and 9 back) and jQ a filter of Q1 alone (the Q1 values 2, 4 and 6
    // back exact zeros: the detrended values 2 to 12 back at even places):
    // then I2 = 0.8 I2' - 0.2 0.0962 adj Q1 and Q2 = 0.8 Q2' + 0.2 Q1, so
    // from a state with I2' = -0.0962 adj Q2' (both 0, or left so by such a
    // bar) I2 is -0.0962 adj Q2 again and the cross term cancels. So it goes
    // on the first two moving bars after equal prices from the start.
    //
    // After movement the state keeps its memory, and the cross term of such
    // a bar is -0.2 Q1 (c Q2' + I2'), c = 0.0962 adj: on the first moving bar
    // the rounded difference gives it (c Q2' + I2' is of the memory's size),
    // on the second its products are of the movement's size and cancel to a
    // residue of it. There, in exact arithmetic, c Q2' + I2' is
    // 0.2 Q1' dc + 0.8 (c' Q2'' + I2'') + 0.8 dc Q2'' over the first bar's
    // values (primed), dc the change of c from the period the first bar held:
    // 0.8 p + 0.2 p = p (1 + 2^-54) in exact arithmetic over the constants.
    constexpr std::uint32_t LONE = 0x17FCu;  // bits 2 to 10 and 12
    if ((h.zeros & LONE) == LONE) [[unlikely]] {
        // `aligned` and `first_moving` are those of the last such bar: they
        // count where that was the bar before (its zeros are these, one back).
        const bool after_one = ((h.zeros >> 1) & LONE) == LONE;
        const bool cancel = (after_one && h.aligned) || (h.i2 == 0.0 && h.q2 == 0.0);
        const bool second = after_one && h.first_moving && hq1 != 0.0;
        const double mu = (0.0962 * adj) * h.q2 + h.i2;
        const double pp = h.period, q2p = h.q2;
        bool turn;
        if (second) {
            const double dc = 0.0962 * (0.075 * (h.first_period * 0x1p-54));
            const double cross = -0.2 * hq1 *
                                 ((0.2 * h.first_q * dc + 0.8 * h.first_mu) + 0.8 * dc * h.first_q2);
            turn = hilbert_homodyne<Cross::GIVEN>(hi1, hq1, ji, jq, h, cross);
        } else if (cancel) {
            turn = hilbert_homodyne<Cross::ZERO>(hi1, hq1, ji, jq, h);
        } else {
            turn = hilbert_homodyne<Cross::PLAIN>(hi1, hq1, ji, jq, h);
        }
        // A period the test held keeps the gain for the next bar (below 6 it
        // is clamped to 6 on both).
        h.aligned = cancel && !turn;
        h.first_moving = hq1 != 0.0 && !turn && 6.0 <= pp && pp < 50.0;
        if (h.first_moving) {
            h.first_q = hq1;
            h.first_period = pp;
            h.first_mu = mu;
            h.first_q2 = q2p;
        }
    } else {
        hilbert_homodyne<Cross::PLAIN>(hi1, hq1, ji, jq, h);
    }

    r.bar = true;
    r.i1 = i1;
    r.q1 = q1;
    r.period = h.period;
    return r;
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
    static constexpr bool full() { return true; }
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
    HilbertState h = c.h;
    for (std::size_t i = begin; i < end; ++i) {
        const double v = x[i];
        if (!std::isfinite(v)) {
            gap(i);
            continue;
        }
        const HilbertStep r = hilbert_advance(price, sm, dt, qw, iw, h, v);
        bar(i, r.smooth, r.i1, r.q1, r.period);
    }
    price.store(c.price);
    sm.store(c.smooth);
    dt.store(c.detrender);
    qw.store(c.q1w);
    iw.store(c.i1w);
    c.h = h;
}

// The period smoothing of the studies that keep one: 0.33 p + 0.67 previous.
inline double smooth_period(double period, double previous) {
    return 0.33 * period + 0.67 * previous;
}

}  // namespace tavelo
