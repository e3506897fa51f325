// Four lanes of float64 in plain C++, for the portable bodies: every vector
// operation of the wider bodies, lane by lane, with the same results.
//
// Included only by the portable body files, inside no namespace of theirs;
// everything here has internal linkage, so nothing compiled for one
// processor level can be shared with another at link time.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

namespace tavelo::fast {
namespace {

struct PortableLanes {
    struct V {
        double v[4];
    };

    static V load(const double* p) { return V{{p[0], p[1], p[2], p[3]}}; }
    static void store(double* p, V a) {
        p[0] = a.v[0];
        p[1] = a.v[1];
        p[2] = a.v[2];
        p[3] = a.v[3];
    }
    static V set1(double d) { return V{{d, d, d, d}}; }
    static V set(double a0, double a1, double a2, double a3) { return V{{a0, a1, a2, a3}}; }

    static V add(V a, V b) {
        return V{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
    }
    static V sub(V a, V b) {
        return V{{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
    }
    static V mul(V a, V b) {
        return V{{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
    }

    // Lanes moved up by one / two, +0.0 shifted in.
    static V shift1(V a) { return V{{0.0, a.v[0], a.v[1], a.v[2]}}; }
    static V shift2(V a) { return V{{0.0, 0.0, a.v[0], a.v[1]}}; }
    // Lane 3 in every lane.
    static V bcast3(V a) { return set1(a.v[3]); }
    static double lane0(V a) { return a.v[0]; }
    static double lane3(V a) { return a.v[3]; }
    // Lanes moved up by one, d shifted in.
    static V shift1_in(V a, double d) { return V{{d, a.v[0], a.v[1], a.v[2]}}; }
    // Lane 3 of a, then lanes 0 .. 2 of b.
    static V shift1_join(V a, V b) { return V{{a.v[3], b.v[0], b.v[1], b.v[2]}}; }
    // Lane 0 set to +0.0.
    static V zero_lane0(V a) { return V{{0.0, a.v[1], a.v[2], a.v[3]}}; }
    static void lanes(V a, double* out4) { std::memcpy(out4, a.v, sizeof a.v); }

    // Bit j set when lane j is not zero.
    static unsigned nonzero_mask(V a) {
        return (a.v[0] != 0.0 ? 1u : 0u) | (a.v[1] != 0.0 ? 2u : 0u) |
               (a.v[2] != 0.0 ? 4u : 0u) | (a.v[3] != 0.0 ? 8u : 0u);
    }
    // Bit j set where lane j of a differs from lane j of b (NaN in either:
    // set).
    static unsigned neq_mask(V a, V b) {
        return (a.v[0] != b.v[0] ? 1u : 0u) | (a.v[1] != b.v[1] ? 2u : 0u) |
               (a.v[2] != b.v[2] ? 4u : 0u) | (a.v[3] != b.v[3] ? 8u : 0u);
    }
    // Bit j set where lane j of a differs from that of b and lane j of c from
    // that of d (NaN: differs).
    static unsigned neq_mask_both(V a, V b, V c, V d) { return neq_mask(a, b) & neq_mask(c, d); }
    // Bit j set where lane j of a is above lane j of b (NaN in either: clear).
    static unsigned gt_mask(V a, V b) {
        return (a.v[0] > b.v[0] ? 1u : 0u) | (a.v[1] > b.v[1] ? 2u : 0u) |
               (a.v[2] > b.v[2] ? 4u : 0u) | (a.v[3] > b.v[3] ? 8u : 0u);
    }

    // The positive part of a change, and the magnitude of its negative part;
    // never -0.0.
    static double gain1(double d) { return d > 0.0 ? d : 0.0; }
    static double loss1(double d) { return d < 0.0 ? -d : 0.0; }
    static V gain(V d) { return V{{gain1(d.v[0]), gain1(d.v[1]), gain1(d.v[2]), gain1(d.v[3])}}; }
    static V loss(V d) { return V{{loss1(d.v[0]), loss1(d.v[1]), loss1(d.v[2]), loss1(d.v[3])}}; }
    // 50 when both averages are 0, else (g x 100) / (g + l), the sum formed once.
    static double rsi1(double g, double l) {
        const double s = g + l;
        return s == 0.0 ? 50.0 : (g * 100.0) / s;
    }
    static V rsi(V g, V l) {
        return V{{rsi1(g.v[0], l.v[0]), rsi1(g.v[1], l.v[1]), rsi1(g.v[2], l.v[2]),
                  rsi1(g.v[3], l.v[3])}};
    }

    // Every v[0 .. m - 1] has |v| <= limit (false for NaN): four values at a
    // time, then one at a time, the whole block without early exit.
    // The running check of the bodies that scan their input as they use it:
    // true while each value seen so far has |v| <= lim (NaN failing).
    using M = bool;
    static M ok_start() { return true; }
    static M ok_and(M ok, V a, V lim) {
        const double m = lim.v[0];
        return ok & within(a.v[0], m) & within(a.v[1], m) & within(a.v[2], m) & within(a.v[3], m);
    }
    static bool ok_all(M ok) { return ok; }
    // The rule of the ATR bars on four bars at once, joined to ok: low <= close
    // <= high with |high| and |low| at most lim.
    static bool hlc_ok(double h, double l, double c, double lim) {
        return (l <= c) & (c <= h) & within(h, lim) & within(l, lim);
    }
    static M hlc_ok_and(M ok, V h, V l, V c, V lim) {
        for (int j = 0; j < 4; ++j) ok = ok & hlc_ok(h.v[j], l.v[j], c.v[j], lim.v[0]);
        return ok;
    }
    // The bar rule of the money-flow kernels on four bars at once, joined to ok.
    static M bars_ok_and(M ok, V o, V h, V l, V c, V v, V lim) {
        for (int j = 0; j < 4; ++j) ok = ok & bar_ok(o.v[j], h.v[j], l.v[j], c.v[j], v.v[j], lim.v[0]);
        return ok;
    }
    static bool within(double v, double limit) { return (v <= limit) & (v >= -limit); }
    static bool block_within(const double* p, std::size_t m, double limit) {
        bool ok = true;
        std::size_t i = 0;
        for (; m - i >= 4; i += 4) {
            ok = ok & within(p[i], limit) & within(p[i + 1], limit) & within(p[i + 2], limit) &
                 within(p[i + 3], limit);
        }
        for (; i < m; ++i) ok = ok & within(p[i], limit);
        return ok;
    }

    // The larger of a and b, b when neither is larger (equal values, signed
    // zeros, NaN); the magnitude with the sign bit cleared.
    static double max1(double a, double b) { return a > b ? a : b; }
    static double abs1(double a) { return std::fabs(a); }
    static V max(V a, V b) {
        return V{{max1(a.v[0], b.v[0]), max1(a.v[1], b.v[1]), max1(a.v[2], b.v[2]),
                  max1(a.v[3], b.v[3])}};
    }
    static V abs(V a) { return V{{abs1(a.v[0]), abs1(a.v[1]), abs1(a.v[2]), abs1(a.v[3])}}; }
    // The smaller of a and b, b when neither is smaller.
    static double min1(double a, double b) { return a < b ? a : b; }
    static V min(V a, V b) {
        return V{{min1(a.v[0], b.v[0]), min1(a.v[1], b.v[1]), min1(a.v[2], b.v[2]),
                  min1(a.v[3], b.v[3])}};
    }

    static V div(V a, V b) {
        return V{{a.v[0] / b.v[0], a.v[1] / b.v[1], a.v[2] / b.v[2], a.v[3] / b.v[3]}};
    }
    // Lanes of a, with +0.0 where the lane of z is zero.
    static V zero_where_zero(V z, V a) {
        return V{{z.v[0] == 0.0 ? 0.0 : a.v[0], z.v[1] == 0.0 ? 0.0 : a.v[1],
                  z.v[2] == 0.0 ? 0.0 : a.v[2], z.v[3] == 0.0 ? 0.0 : a.v[3]}};
    }

    // Every bar j < m has l <= o <= h, l <= c <= h, |h| and |l| at most limit
    // and 0 <= v <= limit (NaN failing): the bulk candle check of the money-flow
    // kernels, four bars at a time, then one at a time, without early exit.
    static bool bar_ok(double o, double h, double l, double c, double v, double limit) {
        return (l <= o) & (o <= h) & (l <= c) & (c <= h) & (std::fabs(h) <= limit) &
               (std::fabs(l) <= limit) & (0.0 <= v) & (v <= limit);
    }
    static bool bars_within(const double* o, const double* h, const double* l, const double* c,
                            const double* v, std::size_t m, double limit) {
        bool ok = true;
        for (std::size_t j = 0; j < m; ++j) ok = ok & bar_ok(o[j], h[j], l[j], c[j], v[j], limit);
        return ok;
    }

    static V sqrt(V a) {
        return V{{std::sqrt(a.v[0]), std::sqrt(a.v[1]), std::sqrt(a.v[2]), std::sqrt(a.v[3])}};
    }
    // Lanes of c, with t where a < b.
    static V where_lt(V a, V b, V t, V c) {
        return V{{a.v[0] < b.v[0] ? t.v[0] : c.v[0], a.v[1] < b.v[1] ? t.v[1] : c.v[1],
                  a.v[2] < b.v[2] ? t.v[2] : c.v[2], a.v[3] < b.v[3] ? t.v[3] : c.v[3]}};
    }
    // Lanes of c, with t where lo <= a <= hi.
    static V where_within(V a, V lo, V hi, V t, V c) {
        V r;
        for (int j = 0; j < 4; ++j) r.v[j] = (lo.v[j] <= a.v[j] && a.v[j] <= hi.v[j]) ? t.v[j] : c.v[j];
        return r;
    }
    // Bit j set where lane j of a lies outside [lo, hi] (NaN: outside) and
    // neither lane j of b nor of c is zero.
    static unsigned outside_mask_unless_zero(V a, V lo, V hi, V b, V c) {
        unsigned m = 0u;
        for (int j = 0; j < 4; ++j) {
            const bool in = lo.v[j] <= a.v[j] && a.v[j] <= hi.v[j];
            const bool zero = b.v[j] == 0.0 || c.v[j] == 0.0;
            m |= (!in && !zero ? 1u : 0u) << j;
        }
        return m;
    }
    // Lanes of c, with +0.0 where a or b is zero.
    static V zero_where_either_zero(V a, V b, V c) {
        V r;
        for (int j = 0; j < 4; ++j) r.v[j] = (a.v[j] == 0.0 || b.v[j] == 0.0) ? 0.0 : c.v[j];
        return r;
    }
    // Four rows of four: row j is (a_j, b_j, c_j, d_j), stored at p + 4 j.
    static void store_rows(double* p, V a, V b, V c, V d) {
        for (int j = 0; j < 4; ++j) {
            p[4 * j] = a.v[j];
            p[4 * j + 1] = b.v[j];
            p[4 * j + 2] = c.v[j];
            p[4 * j + 3] = d.v[j];
        }
    }

    // Four rows of three: row j is (a_j, b_j, c_j), stored at p + 3 j.
    static void store_rows3(double* p, V a, V b, V c) {
        for (int j = 0; j < 4; ++j) {
            p[3 * j] = a.v[j];
            p[3 * j + 1] = b.v[j];
            p[3 * j + 2] = c.v[j];
        }
    }

    // a x b + c rounded once.
    static double fma1(double a, double b, double c) { return std::fma(a, b, c); }
};

}  // namespace
}  // namespace tavelo::fast
