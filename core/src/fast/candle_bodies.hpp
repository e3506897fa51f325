// The steady loops of the candle classes' exact batches, one copy per
// processor level.
//
// Each loop performs exactly the operations of the streaming step it stands
// for, in the same order, with std::fma where that step has one. The file is
// compiled once for the baseline (std::fma is then a call into the maths
// library) and once with AVX2 and FMA (std::fma is then one instruction): a
// fused multiply-add is correctly rounded either way, so every level gives the
// same bits. Running state lives in locals for the length of a loop.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "levels.hpp"

namespace tavelo::fast::candle {
namespace {

// The larger of x and y, a NaN y giving way to x, of two equal values the
// second: the true range's max (the library's max_of), without a branch on
// the comparison.
[[gnu::always_inline]] inline double larger(double x, double y) {
    return (y != y || x > y) ? x : y;
}

// The Wilder average of the true ranges of bars begin .. end - 1, seeded:
// atr = fma(atr, pm1, TR) * inv, TR against the previous close (prev for bar
// begin). out[i] gets the average, or with Natr the average as a percentage
// of the bar's close ((atr * 100) / close, 0.0 for a close of 0.0). Answers
// the average after the last bar. With ok, the bars are not checked
// beforehand: *ok tells whether every bar has finite high and low and
// low <= close <= high (the values are the rule's only then).
//
// Four bars at a time: the four bars' checks and true ranges are taken side
// by side (the same operations on each lane as on one bar), the average steps
// through the four true ranges one after another, and with Natr the four
// percentages of the close are taken side by side again, off the average's
// chain.
template <bool Natr, bool Checked>
double atr_steady_loop(const double* h, const double* l, const double* c, double* out,
                       std::size_t begin, std::size_t end, double prev, double atr, double pm1,
                       double inv, bool* ok) {
    using f64x4 = double __attribute__((vector_size(32)));
    using i64x4 = long long __attribute__((vector_size(32)));
    const auto load = [](const double* p) {
        f64x4 v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const auto pick = [](const i64x4& m, const f64x4& a, const f64x4& b) { return f64x4((m & i64x4(a)) | (~m & i64x4(b))); };
    const auto abs = [](const f64x4& a) { return f64x4(i64x4(a) & ~(i64x4{} + (1ll << 63))); };
    const auto wider = [&](const f64x4& x, const f64x4& y) { return pick((y != y) | (x > y), x, y); };
    // One bar's result from the average after it.
    const auto result = [](double avg, double cl) {
        if constexpr (Natr) {
            const double q = (avg * 100.0) / cl;
            return cl == 0.0 ? 0.0 : q;
        } else {
            return avg;
        }
    };
    const f64x4 zero{};
    bool good = true;
    std::size_t i = begin;
    if (end - begin >= 5) {
        // The first bar on its own (its previous close is prev), then fours.
        {
            const double hi = h[i], lo = l[i], cl = c[i];
            if constexpr (Checked) good &= (hi * 0.0 == 0.0) & (lo * 0.0 == 0.0) & (lo <= cl) & (cl <= hi);
            const double tr = larger(larger(hi - lo, std::fabs(hi - prev)), std::fabs(lo - prev));
            atr = std::fma(atr, pm1, tr) * inv;
            out[i] = result(atr, cl);
            ++i;
        }
        i64x4 pass = ~i64x4{};
        for (; end - i >= 4; i += 4) {
            const f64x4 hi = load(h + i), lo = load(l + i), cl = load(c + i), pc = load(c + i - 1);
            if constexpr (Checked)
                pass &= (hi * 0.0 == zero) & (lo * 0.0 == zero) & (lo <= cl) & (cl <= hi);
            const f64x4 tr = wider(wider(hi - lo, abs(hi - pc)), abs(lo - pc));
            f64x4 a;
            atr = std::fma(atr, pm1, tr[0]) * inv;
            a[0] = atr;
            atr = std::fma(atr, pm1, tr[1]) * inv;
            a[1] = atr;
            atr = std::fma(atr, pm1, tr[2]) * inv;
            a[2] = atr;
            atr = std::fma(atr, pm1, tr[3]) * inv;
            a[3] = atr;
            if constexpr (Natr) {
                const f64x4 q = (a * 100.0) / cl;
                const f64x4 r = f64x4((cl != zero) & i64x4(q));
                std::memcpy(out + i, &r, sizeof r);
            } else {
                std::memcpy(out + i, &a, sizeof a);
            }
        }
        if constexpr (Checked) good &= (pass[0] & pass[1] & pass[2] & pass[3]) != 0;
        prev = c[i - 1];
    }
    for (; i < end; ++i) {
        const double hi = h[i], lo = l[i], cl = c[i];
        if constexpr (Checked) good &= (hi * 0.0 == 0.0) & (lo * 0.0 == 0.0) & (lo <= cl) & (cl <= hi);
        const double tr = larger(larger(hi - lo, std::fabs(hi - prev)), std::fabs(lo - prev));
        prev = cl;
        atr = std::fma(atr, pm1, tr) * inv;
        out[i] = result(atr, cl);
    }
    if constexpr (Checked) *ok = good;
    return atr;
}
template <bool Natr>
double atr_steady(const double* h, const double* l, const double* c, double* out,
                  std::size_t begin, std::size_t end, double prev, double atr, double pm1,
                  double inv, bool* ok) {
    return ok ? atr_steady_loop<Natr, true>(h, l, c, out, begin, end, prev, atr, pm1, inv, ok)
              : atr_steady_loop<Natr, false>(h, l, c, out, begin, end, prev, atr, pm1, inv, ok);
}

// ChaikinOscillator's seeded steps over bars begin .. end - 1: the money-flow
// volume joins the line (adl), and a finite line moves both averages
// (fast = fma(af, adl, bf * fast), the same for slow); out[i] = fast - slow,
// NaN where the line is not finite. carry = (adl, fast, slow), updated; coef
// = (af, bf, as, bs). With ok, the bars are not checked beforehand: *ok
// tells whether every bar passed the candle checks (open = close), and only
// then are the values the steps'.
//
// A block of bars at a time: the block's money-flow volumes and checks are
// taken four bars side by side (the same operations on each lane as on one
// bar) while the line and the averages step through the block before it, bar
// after bar, so that the chain of steps neither waits on each bar's division
// nor on the columns' loads.
template <bool Checked>
void adosc_steady_loop(const double* h, const double* l, const double* c, const double* v,
                       double* out, std::size_t begin, std::size_t end, double* carry,
                       const double* coef, bool* ok) {
    using f64x4 = double __attribute__((vector_size(32)));
    using i64x4 = long long __attribute__((vector_size(32)));
    constexpr std::size_t BLOCK = 256;
    double flows[2][BLOCK];
    const f64x4 zero{};
    i64x4 pass = ~i64x4{};
    bool good = true;
    // The money-flow volumes of bars i .. i + 3 into f (and their checks).
    const auto four = [&](std::size_t i, double* f) __attribute__((always_inline)) {
        f64x4 hi, lo, cl, vo;
        std::memcpy(&hi, h + i, sizeof hi);
        std::memcpy(&lo, l + i, sizeof lo);
        std::memcpy(&cl, c + i, sizeof cl);
        std::memcpy(&vo, v + i, sizeof vo);
        if constexpr (Checked)
            pass &= (hi * 0.0 == zero) & (lo * 0.0 == zero) & (lo <= cl) & (cl <= hi) &
                    (vo * 0.0 == zero) & (vo >= zero);
        const f64x4 range = hi - lo;
        const f64x4 q = (((cl - lo) - (hi - cl)) / range) * vo;
        const f64x4 m = f64x4((range != zero) & i64x4(q));
        std::memcpy(f, &m, sizeof m);
    };
    // The same for one bar (money_flow_volume).
    const auto one = [&](std::size_t i, double* f) {
        const double hi = h[i], lo = l[i], cl = c[i], vo = v[i];
        if constexpr (Checked)
            good &= (hi * 0.0 == 0.0) & (lo * 0.0 == 0.0) & (lo <= cl) & (cl <= hi) &
                    (vo * 0.0 == 0.0) & (vo >= 0.0);
        const double range = hi - lo;
        *f = range == 0.0 ? 0.0 : (((cl - lo) - (hi - cl)) / range) * vo;
    };
    // The flows of block [b0, b1) into f: fours from its start, its last one
    // to three bars one at a time.
    const auto block_tail = [&](std::size_t b0, std::size_t b1, double* f) {
        for (std::size_t i = b0 + (b1 - b0) / 4 * 4; i < b1; ++i) one(i, f + (i - b0));
    };
    double adl = carry[0], fast = carry[1], slow = carry[2];
    const double af = coef[0], bf = coef[1], as = coef[2], bs = coef[3];
    const auto step = [&](double flow, std::size_t i) __attribute__((always_inline)) {
        adl = flow + adl;
        if (!std::isfinite(adl)) {
            out[i] = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        fast = std::fma(af, adl, bf * fast);
        slow = std::fma(as, adl, bs * slow);
        out[i] = fast - slow;
    };
    if (begin < end) {
        std::size_t b0 = begin;
        std::size_t b1 = end - b0 > BLOCK ? b0 + BLOCK : end;
        for (std::size_t i = b0; b1 - i >= 4; i += 4) four(i, flows[0] + (i - b0));
        block_tail(b0, b1, flows[0]);
        for (int cur = 0;; cur ^= 1) {
            const double* const f = flows[cur];
            double* const g = flows[cur ^ 1];
            const std::size_t n0 = b1, n1 = end - n0 > BLOCK ? n0 + BLOCK : end;  // the next block
            const std::size_t next_fours = (n1 - n0) / 4 * 4;
            std::size_t k = 0;
            for (; k + 4 <= b1 - b0; k += 4) {
                if (k < next_fours) four(n0 + k, g + k);
                step(f[k], b0 + k);
                step(f[k + 1], b0 + k + 1);
                step(f[k + 2], b0 + k + 2);
                step(f[k + 3], b0 + k + 3);
            }
            for (; k < b1 - b0; ++k) step(f[k], b0 + k);
            for (; k < next_fours; k += 4) four(n0 + k, g + k);
            if (n0 == n1) break;
            block_tail(n0, n1, g);
            b0 = n0;
            b1 = n1;
        }
    }
    carry[0] = adl;
    carry[1] = fast;
    carry[2] = slow;
    if constexpr (Checked) *ok = good & ((pass[0] & pass[1] & pass[2] & pass[3]) != 0);
}

// ForceIndex's seeded steps over bars begin .. end - 1 of close and volume
// columns: the force (c - previous close) * v, and a finite force moves the
// average (value = fma(alpha, force, oma * value)); out[i] the average, NaN
// for a force that is not finite (the average left alone). carry = (previous
// close, value), updated. With ok, the bars are not checked beforehand: *ok
// tells whether every bar has a finite close and a finite, non-negative
// volume, and only then are the values and carry the steps'.
// Two bars at a time: the forces side by side, and the checks summed (a
// non-finite close or volume makes x * 0 a NaN, a negative volume makes
// v - |v| negative, and neither sum can come back), the average's steps one
// bar after the other.
template <bool Checked>
void force_steady_loop(const double* c, const double* v, double* out, std::size_t begin,
                       std::size_t end, double* carry, double alpha, double oma, bool* ok) {
    using f64x2 = double __attribute__((vector_size(16)));
    double prev = carry[0], value = carry[1];
    f64x2 finite_sum = {0.0, 0.0}, sign_sum = {0.0, 0.0};
    const auto check = [&](auto cl, auto vo) {
        finite_sum = finite_sum + (cl * 0.0 + vo * 0.0);
        sign_sum = sign_sum + (vo - (vo < 0.0 ? -vo : vo));
    };
    const auto average = [&](double force, std::size_t i) {
        if (!std::isfinite(force)) {
            out[i] = std::numeric_limits<double>::quiet_NaN();
            return;
        }
        value = std::fma(alpha, force, oma * value);
        out[i] = value;
    };
    std::size_t i = begin;
    for (; end - i >= 2; i += 2) {
        f64x2 cl, vo;
        std::memcpy(&cl, c + i, sizeof cl);
        std::memcpy(&vo, v + i, sizeof vo);
        if constexpr (Checked) check(cl, vo);
        const f64x2 before = {prev, cl[0]};
        const f64x2 force = (cl - before) * vo;
        prev = cl[1];
        average(force[0], i);
        average(force[1], i + 1);
    }
    for (; i < end; ++i) {
        const double cl = c[i], vo = v[i];
        if constexpr (Checked) check(f64x2{cl, 0.0}, f64x2{vo, 0.0});
        const double force = (cl - prev) * vo;
        prev = cl;
        average(force, i);
    }
    carry[0] = prev;
    carry[1] = value;
    if constexpr (Checked)
        *ok = (finite_sum[0] == 0.0) & (finite_sum[1] == 0.0) & (sign_sum[0] >= 0.0) &
              (sign_sum[1] >= 0.0);
}

}  // namespace
}  // namespace tavelo::fast::candle

// The entry points of one level (see candle_levels.hpp).
#define TAVELO_FAST_CANDLE_ENTRIES                                                                \
    double atr_exact_steady(const double* h, const double* l, const double* c, double* out,      \
                            std::size_t begin, std::size_t end, double prev, double atr,         \
                            double pm1, double inv, bool* ok) {                                   \
        return candle::atr_steady<false>(h, l, c, out, begin, end, prev, atr, pm1, inv, ok);     \
    }                                                                                             \
    double natr_exact_steady(const double* h, const double* l, const double* c, double* out,     \
                             std::size_t begin, std::size_t end, double prev, double atr,        \
                             double pm1, double inv, bool* ok) {                                  \
        return candle::atr_steady<true>(h, l, c, out, begin, end, prev, atr, pm1, inv, ok);      \
    }                                                                                             \
    void adosc_exact_steady(const double* h, const double* l, const double* c, const double* v,  \
                            double* out, std::size_t begin, std::size_t end, double* carry,      \
                            const double* coef, bool* ok) {                                       \
        if (ok)                                                                                   \
            candle::adosc_steady_loop<true>(h, l, c, v, out, begin, end, carry, coef, ok);        \
        else                                                                                      \
            candle::adosc_steady_loop<false>(h, l, c, v, out, begin, end, carry, coef, ok);       \
    }                                                                                             \
    void force_exact_steady(const double* c, const double* v, double* out, std::size_t begin,     \
                            std::size_t end, double* carry, double alpha, double oma, bool* ok) { \
        if (ok)                                                                                   \
            candle::force_steady_loop<true>(c, v, out, begin, end, carry, alpha, oma, ok);        \
        else                                                                                      \
            candle::force_steady_loop<false>(c, v, out, begin, end, carry, alpha, oma, ok);       \
    }
