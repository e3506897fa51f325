// The steady loops of the rate-of-change family and DPO, one copy per processor
// level: two lanes at level 0 (the baseline's vector width), four above (DPO's
// running sums run as chains of two-lane pairs at both). Each lane performs
// the one-input step's operations in its order (the zero case of a rate of
// change chosen per lane), so every level gives the bits of the one-input
// step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "lane_types.hpp"
#include "levels.hpp"

namespace tavelo::fast::momentum {
namespace {

// The forms, numbered as RocKernelForm.
enum : int { PERCENT, FRACTION, RATIO, RATIO100, DIFFERENCE };

// The form's answer for x against old (doubles or lanes): difference, divided
// by old, times 100 (PERCENT); difference over old (FRACTION); quotient
// (RATIO); quotient times 100 (RATIO100): +0.0 where old is zero of either
// sign. DIFFERENCE subtracts, with no zero case.
// One value at a time the zero case goes first: no division by zero.
template <int Form>
inline double formula(double x, double old) {
    if constexpr (Form == DIFFERENCE) {
        return x - old;
    } else {
        if (old == 0.0) return 0.0;
        if constexpr (Form == PERCENT)
            return (x - old) / old * 100.0;
        else if constexpr (Form == FRACTION)
            return (x - old) / old;
        else if constexpr (Form == RATIO)
            return x / old;
        else
            return x / old * 100.0;
    }
}
// On lanes every lane divides (a zero divisor gives an infinity or NaN there,
// by the vector's rules) and the zero case is chosen per lane after.
template <int Form, class V>
inline V formula(V x, V old) {
    if constexpr (Form == DIFFERENCE) {
        return x - old;
    } else {
        V r;
        if constexpr (Form == PERCENT)
            r = (x - old) / old * 100.0;
        else if constexpr (Form == FRACTION)
            r = (x - old) / old;
        else if constexpr (Form == RATIO)
            r = x / old;
        else
            r = x / old * 100.0;
        const V zero{};
        return old == zero ? zero : r;
    }
}

// out[k] = formula(x[k], x[k - n]) for i0 <= k < i1, W lanes at a time, two
// groups a step; answers whether every x[k] was finite (x * 0 == 0).
template <int Form, std::size_t W>
bool chunk(const double* x, double* out, std::size_t i0, std::size_t i1, std::size_t n) {
    using F = typename LaneTypes<W>::F;
    using I = typename LaneTypes<W>::I;
    const auto load = [](const double* p) {
        F v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const auto store = [](double* p, F v) { std::memcpy(p, &v, sizeof v); };
    const F zero{};
    I ok_a = ~I{}, ok_b = ~I{};
    std::size_t k = i0;
    for (; i1 - k >= 2 * W; k += 2 * W) {
        const F a = load(x + k), b = load(x + k + W);
        store(out + k, formula<Form>(a, load(x + k - n)));
        store(out + k + W, formula<Form>(b, load(x + k + W - n)));
        ok_a &= a * 0.0 == zero;
        ok_b &= b * 0.0 == zero;
    }
    const I ok = ok_a & ok_b;
    long long lanes[W];
    std::memcpy(lanes, &ok, sizeof ok);
    bool all = true;
    for (std::size_t u = 0; u < W; ++u) all &= lanes[u] != 0;
    for (; k < i1; ++k) {
        out[k] = formula<Form>(x[k], x[k - n]);
        all &= x[k] * 0.0 == 0.0;
    }
    return all;
}

template <std::size_t W>
bool chunk_of(int form, const double* x, double* out, std::size_t i0, std::size_t i1,
              std::size_t n) {
    switch (form) {
        case PERCENT: return chunk<PERCENT, W>(x, out, i0, i1, n);
        case FRACTION: return chunk<FRACTION, W>(x, out, i0, i1, n);
        case RATIO: return chunk<RATIO, W>(x, out, i0, i1, n);
        case RATIO100: return chunk<RATIO100, W>(x, out, i0, i1, n);
        default: return chunk<DIFFERENCE, W>(x, out, i0, i1, n);
    }
}

// DPO's running sums of the windows of n values ending at the bars of a block
// of 2 C n bars from k, a re-sum bar, with C chains of two lanes side by side:
// chain c's lanes hold the bars k + 2 c n + t and k + 2 c n + n + t at its
// step t, the first a re-sum (oldest first from -0.0), each later one the sum
// before it plus the newest value less the one n back. Each lane performs a
// lone loop's operations in its order; the chains overlap their waits.
template <std::size_t C>
[[gnu::always_inline]] inline void dpo_sums_block(const double* p, double* o, std::size_t k,
                                                  std::size_t n) {
    static_assert(C == 1 || C == 2 || C == 4);
    const auto pair = [&](std::size_t q) { return f64x2{p[q], p[q + n]}; };
    const auto put = [&](std::size_t q, f64x2 v) {
        o[q] = v[0];
        o[q + n] = v[1];
    };
    // The chains in named registers (an array of them stays in memory).
    f64x2 a0{-0.0, -0.0}, a1 = a0, a2 = a0, a3 = a0;
    const std::size_t b1 = k + 2 * n, b2 = k + 4 * n, b3 = k + 6 * n;
    for (std::size_t j = n; j-- > 0;) {
        a0 = a0 + pair(k - j);
        if constexpr (C > 1) a1 = a1 + pair(b1 - j);
        if constexpr (C > 2) {
            a2 = a2 + pair(b2 - j);
            a3 = a3 + pair(b3 - j);
        }
    }
    put(k, a0);
    if constexpr (C > 1) put(b1, a1);
    if constexpr (C > 2) {
        put(b2, a2);
        put(b3, a3);
    }
    for (std::size_t t = 1; t < n; ++t) {
        a0 = (a0 + pair(k + t)) - pair(k + t - n);
        put(k + t, a0);
        if constexpr (C > 1) {
            a1 = (a1 + pair(b1 + t)) - pair(b1 + t - n);
            put(b1 + t, a1);
        }
        if constexpr (C > 2) {
            a2 = (a2 + pair(b2 + t)) - pair(b2 + t - n);
            put(b2 + t, a2);
            a3 = (a3 + pair(b3 + t)) - pair(b3 + t - n);
            put(b3 + t, a3);
        }
    }
}

// Whether every one of p[0 .. m) has 0 < |v| <= limit (NaN failing), W lanes
// at a time; the least and the largest |v| go to lo and hi.
template <std::size_t W>
bool nonzero_within(const double* p, std::size_t m, double limit, double& lo, double& hi) {
    using F = typename LaneTypes<W>::F;
    using I = typename LaneTypes<W>::I;
    F lim, zero{};
    for (std::size_t u = 0; u < W; ++u) lim[u] = limit;
    F least = lim, most = zero;
    I ok = ~I{};
    std::size_t i = 0;
    for (; m - i >= W; i += W) {
        F v;
        std::memcpy(&v, p + i, sizeof v);
        const F mag = F(I(v) & ~(I{} + (1ll << 63)));
        ok &= (mag <= lim) & (v != zero);
        const I below = mag < least, above = mag > most;
        least = F((below & I(mag)) | (~below & I(least)));
        most = F((above & I(mag)) | (~above & I(most)));
    }
    long long lanes[W];
    std::memcpy(lanes, &ok, sizeof ok);
    bool all = true;
    double l = limit, h = 0.0;
    for (std::size_t u = 0; u < W; ++u) {
        all &= lanes[u] != 0;
        if (least[u] < l) l = least[u];
        if (most[u] > h) h = most[u];
    }
    for (; i < m; ++i) {
        const double a = p[i] < 0.0 ? -p[i] : p[i];
        all &= a <= limit && p[i] != 0.0;
        if (a < l) l = a;
        if (a > h) h = a;
    }
    lo = l;
    hi = h;
    return all;
}

// One step of the guarded sum's magnitude as update takes it, the value v in
// and old out: (m + |v|) - |old|.
inline double magnitude_step(double m, double v, double old) {
    return (m + __builtin_fabs(v)) - __builtin_fabs(old);
}

// See dpo_piece_steady (momentum.hpp): the sums into o, the check, the answers
// over the sums W lanes at a time (the division is most of their work).
//
// The magnitude of the values held is stepped beside the sum wherever the
// sum is (before the first re-sum bar, and over the last stretches, from their
// re-sums), and the least magnitude of those steps bounds their tests: none
// can trip while the largest |v| leaving, times n + 1, stays below the ratio
// times that least magnitude. The stretches of side-by-side chains in between
// take no magnitude: each of their bars' magnitude was taken afresh at a
// re-sum bar of the piece at most n - 1 steps before, from values of
// p[k0 - n .. k1), so it is at least n times the least |v| there, less a
// rounding far below it; a piece whose largest |v| times n + 1 stays within a
// quarter of the ratio of that passes the test at every one of those bars,
// with room for the rounding of both sides.
template <std::size_t W>
bool dpo_piece(const double* p, double* o, std::size_t k0, std::size_t k1, std::size_t n,
               std::size_t shift, double dn, double limit, double ratio, double* sum_io,
               double* magnitude_io, std::uint64_t* since_io) {
    const std::uint64_t since = *since_io;
    // The bar whose step re-sums first.
    const std::size_t first = k0 + (n - 1 - since);
    // Every value held is non-zero: the weight of a leaving value is its
    // magnitude times n + 1.
    const double held1 = dn + 1.0;
    std::size_t k = k0;
    double s = *sum_io, m = *magnitude_io;
    double least = __builtin_inf();  // the least magnitude stepped
    for (; k < k1 && k < first; ++k) {
        o[k] = s = (s + p[k]) - p[k - n];
        m = magnitude_step(m, p[k], p[k - n]);
        least = m < least ? m : least;
    }
    // k is a re-sum bar from here on. The chains leave the last stretches
    // (one bar at least) to the loop after them, which carries the magnitude.
    const std::size_t chained = k;
    for (; k < k1 && k1 - k > 8 * n; k += 8 * n) dpo_sums_block<4>(p, o, k, n);
    for (; k < k1 && k1 - k > 4 * n; k += 4 * n) dpo_sums_block<2>(p, o, k, n);
    for (; k < k1 && k1 - k > 2 * n; k += 2 * n) dpo_sums_block<1>(p, o, k, n);
    const bool any_chain = k != chained;
    for (; k < k1; k += n) {
        s = -0.0;
        m = 0.0;
        for (std::size_t j = n; j-- > 0;) {
            s = s + p[k - j];
            m = m + __builtin_fabs(p[k - j]);
        }
        o[k] = s;
        least = m < least ? m : least;
        const std::size_t stop = k1 - k > n ? k + n : k1;
        for (std::size_t q = k + 1; q < stop; ++q) {
            o[q] = s = (s + p[q]) - p[q - n];
            m = magnitude_step(m, p[q], p[q - n]);
            least = m < least ? m : least;
        }
    }
    double lo, hi;
    if (!nonzero_within<W>(p + k0 - n, k1 - k0 + n, limit, lo, hi)) return false;
    // A NaN magnitude (none can be, from finite values) would fail here too.
    if (!(hi * held1 < ratio * least)) return false;
    if (any_chain && !(hi * held1 <= (0.25 * ratio) * (dn * lo))) return false;
    if (k1 > k0) {
        *sum_io = o[k1 - 1];
        *magnitude_io = m;
    }
    *since_io = (since + (k1 - k0)) % n;

    using F = typename LaneTypes<W>::F;
    const auto load = [](const double* q) {
        F v;
        std::memcpy(&v, q, sizeof v);
        return v;
    };
    const auto store = [](double* q, F v) { std::memcpy(q, &v, sizeof v); };
    F d;
    for (std::size_t u = 0; u < W; ++u) d[u] = dn;
    k = k0;
    for (; k1 - k >= W; k += W) store(o + k, load(p + k - shift) - load(o + k) / d);
    for (; k < k1; ++k) o[k] = p[k - shift] - o[k] / dn;
    return true;
}

}  // namespace
}  // namespace tavelo::fast::momentum

#define TAVELO_FAST_MOMENTUM_ENTRIES(W)                                                            \
    bool roc_chunk_steady(int form, const double* x, double* out, std::size_t i0,                  \
                          std::size_t i1, std::size_t n) {                                         \
        return momentum::chunk_of<W>(form, x, out, i0, i1, n);                                     \
    }                                                                                              \
    bool dpo_piece_steady(const double* p, double* o, std::size_t k0, std::size_t k1,              \
                          std::size_t n, std::size_t shift, double dn, double limit,               \
                          double ratio, double* sum, double* magnitude, std::uint64_t* since) {    \
        return momentum::dpo_piece<W>(p, o, k0, k1, n, shift, dn, limit, ratio, sum, magnitude,    \
                                      since);                                                      \
    }
