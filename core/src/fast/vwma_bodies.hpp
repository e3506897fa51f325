// VWMA's stretch road, one copy per processor level.
//
// A bar's three running sums move together in the first three lanes of one
// quad of doubles (an entry's fourth lane is 0.0 and enters no answer): at
// level 1 one 256-bit vector, at level 0 two two-lane halves. Each lane
// performs exactly the operations of its own sum in the window's push,
// (sum - leaving term) + new term, or at a re-sum the window's terms added
// oldest first from -0.0.
//
// The window is re-summed every n pushes, and a re-sum depends only on the n
// entries it adds: the n - 1 pushes after it roll from its value, and the
// n-th is replaced by the next re-sum. So the stretches between two re-sums
// do not depend on each other: GROUP of them run side by side, each its own
// chain of additions, once their starting re-sums (GROUP more chains) are
// formed. The leaving entry of a stretch's step is the entry of the stretch
// before it at the same step, so each step of the group loads GROUP + 1
// entries; its sums go into a scratch buffer step by step (the GROUP sums of
// one step side by side), from which the answers are divided a few bars at a
// time.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>

#include "lane_types.hpp"
#include "levels.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavelo::fast::vwma {
namespace {

// Stretches stepped side by side.
inline constexpr std::size_t GROUP = VWMA_GROUP;
// The bound on a term's magnitude (the guarded sums' HUGE_TERM).
inline constexpr double TERM_LIMIT = 1e300;

template <class T>
inline T load(const double* p) {
    return load_lanes<T>(p);
}
template <class T>
inline void store(double* p, T v) {
    store_lanes(p, v);
}

// The quad of one entry or of one bar's sums at level 0: two halves.
struct Pair {
    f64x2 lo, hi;
};
inline Pair operator+(Pair a, Pair b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline Pair operator-(Pair a, Pair b) { return {a.lo - b.lo, a.hi - b.hi}; }

// The quad types and the steps that differ between the levels: W = 4 one
// vector, W = 2 two halves.
template <std::size_t W>
struct Quads;

template <>
struct Quads<4> {
    using Q = f64x4;
    static Q load_q(const double* p) { return load<Q>(p); }
    static void store_q(double* p, Q q) { store(p, q); }
    static Q make(double a, double b, double c, double d) { return Q{a, b, c, d}; }
    static double lane(Q q, std::size_t k) { return q[k]; }
    static bool all(i64x4 m) {
#if defined(__AVX__)
        return _mm256_movemask_pd(__m256d(m)) == 15;
#else
        return (m[0] & m[1] & m[2] & m[3]) == -1;
#endif
    }
    static f64x4 magnitude(f64x4 a) { return f64x4(i64x4(a) & (i64x4{} + 0x7fffffffffffffffll)); }

    // Bars k .. k + 3: their entries into e + 4 k, and whether all pass.
    static bool entries(const double* c, const double* v, std::size_t k, double* e) {
        const f64x4 zero{};
        const f64x4 limit = zero + TERM_LIMIT;
        const f64x4 cc = load<f64x4>(c + k), vv = load<f64x4>(v + k);
        const f64x4 pv = cc * vv;
        // A zero close gives a zero product (the volume being finite).
        const i64x4 ok = (magnitude(cc) <= limit) & (vv <= limit) & (vv > zero) &
                         (magnitude(pv) <= limit) & (pv != zero);
        const f64x4 t0 = __builtin_shuffle(pv, vv, i64x4{0, 4, 2, 6});
        const f64x4 t1 = __builtin_shuffle(pv, vv, i64x4{1, 5, 3, 7});
        const f64x4 t2 = __builtin_shuffle(cc, zero, i64x4{0, 4, 2, 6});
        const f64x4 t3 = __builtin_shuffle(cc, zero, i64x4{1, 5, 3, 7});
        double* const q = e + 4 * k;
        store(q, __builtin_shuffle(t0, t2, i64x4{0, 1, 4, 5}));
        store(q + 4, __builtin_shuffle(t1, t3, i64x4{0, 1, 4, 5}));
        store(q + 8, __builtin_shuffle(t0, t2, i64x4{2, 3, 6, 7}));
        store(q + 12, __builtin_shuffle(t1, t3, i64x4{2, 3, 6, 7}));
        return all(ok);
    }

    // The sums of four bars (at s, s + stride, s + 2 stride, s + 3 stride):
    // answers written to out[0 .. 3] when all four volume sums are above
    // 0, else false.
    static bool answers(const double* s, std::size_t stride, double* out) {
        const f64x4 a0 = load<f64x4>(s), a1 = load<f64x4>(s + stride);
        const f64x4 a2 = load<f64x4>(s + 2 * stride), a3 = load<f64x4>(s + 3 * stride);
        const f64x4 lo01 = __builtin_shuffle(a0, a1, i64x4{0, 4, 2, 6});
        const f64x4 hi01 = __builtin_shuffle(a0, a1, i64x4{1, 5, 3, 7});
        const f64x4 lo23 = __builtin_shuffle(a2, a3, i64x4{0, 4, 2, 6});
        const f64x4 hi23 = __builtin_shuffle(a2, a3, i64x4{1, 5, 3, 7});
        const f64x4 pv = __builtin_shuffle(lo01, lo23, i64x4{0, 1, 4, 5});
        const f64x4 vol = __builtin_shuffle(hi01, hi23, i64x4{0, 1, 4, 5});
        if (!all(vol > f64x4{})) return false;
        store(out, pv / vol);
        return true;
    }
};

template <>
struct Quads<2> {
    using Q = Pair;
    static Q load_q(const double* p) { return {load<f64x2>(p), load<f64x2>(p + 2)}; }
    static void store_q(double* p, Q q) {
        store(p, q.lo);
        store(p + 2, q.hi);
    }
    static Q make(double a, double b, double c, double d) { return {f64x2{a, b}, f64x2{c, d}}; }
    static double lane(Q q, std::size_t k) { return k < 2 ? q.lo[k] : q.hi[k - 2]; }
    static bool all(i64x2 m) {
#if defined(__SSE2__)
        return _mm_movemask_pd(__m128d(m)) == 3;
#else
        return (m[0] & m[1]) == -1;
#endif
    }
    static f64x2 magnitude(f64x2 a) { return f64x2(i64x2(a) & (i64x2{} + 0x7fffffffffffffffll)); }

    static bool two_entries(const double* c, const double* v, std::size_t k, double* e) {
        const f64x2 zero{};
        const f64x2 limit = zero + TERM_LIMIT;
        const f64x2 cc = load<f64x2>(c + k), vv = load<f64x2>(v + k);
        const f64x2 pv = cc * vv;
        const i64x2 ok = (magnitude(cc) <= limit) & (vv <= limit) & (vv > zero) &
                         (magnitude(pv) <= limit) & (pv != zero);
        double* const q = e + 4 * k;
        store(q, __builtin_shuffle(pv, vv, i64x2{0, 2}));
        store(q + 2, __builtin_shuffle(cc, zero, i64x2{0, 2}));
        store(q + 4, __builtin_shuffle(pv, vv, i64x2{1, 3}));
        store(q + 6, __builtin_shuffle(cc, zero, i64x2{1, 3}));
        return all(ok);
    }
    static bool entries(const double* c, const double* v, std::size_t k, double* e) {
        const bool first = two_entries(c, v, k, e);
        return two_entries(c, v, k + 2, e) && first;
    }

    static bool two_answers(const double* s, std::size_t stride, double* out) {
        const f64x2 a0 = load<f64x2>(s), a1 = load<f64x2>(s + stride);
        const f64x2 pv = __builtin_shuffle(a0, a1, i64x2{0, 2});
        const f64x2 vol = __builtin_shuffle(a0, a1, i64x2{1, 3});
        if (!all(vol > f64x2{})) return false;
        store(out, pv / vol);
        return true;
    }
    static bool answers(const double* s, std::size_t stride, double* out) {
        if (!two_answers(s, stride, out)) return false;
        return two_answers(s + 2 * stride, stride, out + 2);
    }
};

// The columns of the bars after the chunk, brought into the cache a line of
// each column at a time while the chunk's sums run (nothing else reads the
// columns then, so the processor's own prefetching would wait for the next
// chunk's first misses).
struct Ahead {
    const double* c;
    const double* v;
    std::size_t left;  // bars not yet asked for
    [[gnu::always_inline]] void next() {
        if (left >= 8) {
            __builtin_prefetch(c);
            __builtin_prefetch(v);
            c += 8;
            v += 8;
            left -= 8;
        }
    }
};

inline bool passes(double c, double v, double pv) {
    return std::fabs(c) <= TERM_LIMIT && c != 0.0 && v <= TERM_LIMIT && v > 0.0 &&
           std::fabs(pv) <= TERM_LIMIT && pv != 0.0;
}

template <std::size_t W>
std::size_t entries(const double* c, const double* v, std::size_t len, double* e) {
    std::size_t k = 0;
    // Four bars at a time; a group with a failing bar is looked at again bar
    // by bar.
    for (; len - k >= 4; k += 4)
        if (!Quads<W>::entries(c, v, k, e)) break;
    for (; k < len; ++k) {
        const double pv = c[k] * v[k];
        if (!passes(c[k], v[k], pv)) return k;
        e[4 * k] = pv;
        e[4 * k + 1] = v[k];
        e[4 * k + 2] = c[k];
        e[4 * k + 3] = 0.0;
    }
    return len;
}

// The answer of one bar's sums s[0 .. 2].
inline double answer(const double* s, double dn) { return s[1] > 0.0 ? s[0] / s[1] : s[2] / dn; }

// out[0], out[to], .. out[(count - 1) to] from the sums of count bars at s,
// s + stride, ...: four bars at a time where all four volume sums are above
// 0, else bar by bar.
template <std::size_t W>
void answers(const double* s, std::size_t stride, std::size_t count, double dn, double* out,
             std::size_t to = 1) {
    std::size_t i = 0;
    for (; count - i >= 4; i += 4) {
        const double* const q = s + i * stride;
        double four[4];
        double* const o = to == 1 ? out + i : four;
        if (!Quads<W>::answers(q, stride, o))
            for (std::size_t u = 0; u < 4; ++u) o[u] = answer(q + u * stride, dn);
        if (to != 1)
            for (std::size_t u = 0; u < 4; ++u) out[(i + u) * to] = four[u];
    }
    for (; i < count; ++i) out[i * to] = answer(s + i * stride, dn);
}

// G stretches of n bars from bar a, side by side (p: bar 0's entry, bar i at
// p + 4 i): stretch g covers bars a + g n .. a + g n + n - 1 and starts from
// the re-sum ending the stretch before it (`start` for the first). Writes
// their answers and answers the re-sum ending the last stretch. s holds
// 4 G n doubles: the sums of step t of stretch g at s + 4 (t G + g).
template <std::size_t W, std::size_t G>
[[gnu::always_inline]] inline typename Quads<W>::Q stretches(const double* p, std::size_t a,
                                                             std::size_t n,
                                                             typename Quads<W>::Q start,
                                                             double* s, double dn, double* out,
                                                             Ahead& ahead) {
    using L = Quads<W>;
    using Q = typename L::Q;
    const double* const b = p + 4 * a;
    const std::size_t step = 4 * n;
    Q e[G];
    #pragma GCC unroll 8
    for (std::size_t g = 0; g < G; ++g) e[g] = L::make(-0.0, -0.0, -0.0, -0.0);
    for (std::size_t t = 0; t < n; ++t) {
        #pragma GCC unroll 8
        for (std::size_t g = 0; g < G; ++g) e[g] = e[g] + L::load_q(b + g * step + 4 * t);
    }
    Q r[G];
    r[0] = start;
    #pragma GCC unroll 8
    for (std::size_t g = 1; g < G; ++g) r[g] = e[g - 1];
    for (std::size_t t = 0; t + 1 < n; ++t) {
        if (G == GROUP) ahead.next();
        Q leaving = L::load_q(b - step + 4 * t);
        #pragma GCC unroll 8
        for (std::size_t g = 0; g < G; ++g) {
            const Q entry = L::load_q(b + g * step + 4 * t);
            r[g] = (r[g] - leaving) + entry;
            leaving = entry;
            L::store_q(s + 4 * (t * G + g), r[g]);
        }
    }
    #pragma GCC unroll 8
    for (std::size_t g = 0; g < G; ++g) L::store_q(s + 4 * ((n - 1) * G + g), e[g]);
    // The answers by stretch, or with short stretches by step (the G bars
    // of one step side by side in s, n apart in out).
    if (n >= 4 || G == 1) {
        for (std::size_t g = 0; g < G; ++g) answers<W>(s + 4 * g, 4 * G, n, dn, out + a + g * n);
    } else {
        for (std::size_t t = 0; t < n; ++t) answers<W>(s + 4 * t * G, 4, G, dn, out + a + t, n);
    }
    return e[G - 1];
}

// See vwma_stretch_answers (tavelo/fast/vwma_exact.hpp); s holds 4 GROUP n
// doubles.
template <std::size_t W>
void stretch_answers(const double* e, std::size_t len, std::size_t n, std::size_t first,
                     double* sums, double* s, double* out, Ahead ahead) {
    using L = Quads<W>;
    using Q = typename L::Q;
    const double* const p = e + 4 * n;  // bar 0's entry
    const double dn = static_cast<double>(n);
    Q sum = L::make(sums[0], sums[1], sums[2], 0.0);
    // The pushes from bar `from` to bar `to` - 1 that roll from `sum`, the
    // last re-sum or the window's sums (at most n of them).
    const auto roll = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            sum = (sum - L::load_q(e + 4 * i)) + L::load_q(p + 4 * i);
            L::store_q(s + 4 * (i - from), sum);
        }
        answers<W>(s, 4, to - from, dn, out + from);
    };
    if (first >= len) {
        roll(0, len);
    } else {
        roll(0, first);
        // The re-sum of bar `first`: its window's entries oldest first.
        Q r = L::make(-0.0, -0.0, -0.0, -0.0);
        const double* const w = p + 4 * (first + 1 - n);
        for (std::size_t t = 0; t < n; ++t) r = r + L::load_q(w + 4 * t);
        sum = r;
        L::store_q(s, sum);
        out[first] = answer(s, dn);
        std::size_t a = first + 1;
        for (; len - a >= GROUP * n; a += GROUP * n)
            sum = stretches<W, GROUP>(p, a, n, sum, s, dn, out, ahead);
        for (; len - a >= n; a += n) sum = stretches<W, 1>(p, a, n, sum, s, dn, out, ahead);
        roll(a, len);
    }
    sums[0] = L::lane(sum, 0);
    sums[1] = L::lane(sum, 1);
    sums[2] = L::lane(sum, 2);
}

}  // namespace
}  // namespace tavelo::fast::vwma

// The entry points of one level (see vwma_levels.hpp): W = 4 one vector per
// quad, W = 2 two halves.
#define TAVELO_FAST_VWMA_ENTRIES(W)                                                               \
    std::size_t vwma_entries(const double* close, const double* volume, std::size_t len,        \
                             double* e) {                                                         \
        return vwma::entries<W>(close, volume, len, e);                                           \
    }                                                                                             \
    void vwma_stretch_answers(const double* e, std::size_t len, std::size_t n, std::size_t first, \
                              double* sums, double* scratch, double* out,                         \
                              const double* next_close, const double* next_volume,                \
                              std::size_t next_len) {                                             \
        vwma::stretch_answers<W>(e, len, n, first, sums, scratch, out,                            \
                                 {next_close, next_volume, next_len});                            \
    }
