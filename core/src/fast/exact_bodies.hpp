// The steady loops of the exact batches, one copy per processor level.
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
#include <cstdint>
#include <limits>
#include <utility>

#include "tavelo/blocks/impulse_code.hpp"
#include "tavelo/blocks/stream_rows.hpp"

#if defined(__AVX2__) && defined(__FMA__)
#include <immintrin.h>
#endif

namespace tavelo::fast::exact {
namespace {

constexpr double NONE = std::numeric_limits<double>::quiet_NaN();

// One seeded exponential stage over x[begin .. end): a non-finite input
// answers none and leaves the stage alone. Returns the stage's value.
double ema_steady(const double* x, double* out, std::size_t begin, std::size_t end, double value,
                  double alpha, double oma) {
    for (std::size_t i = begin; i < end; ++i) {
        const double v = x[i];
        if (!std::isfinite(v)) {
            out[i] = NONE;
            continue;
        }
        value = std::fma(alpha, v, oma * value);
        out[i] = value;
    }
    return value;
}

// Stage k of a chain of K seeded stages of one period takes `in`; the next
// stage takes its value only while that is finite (the last stage's value is
// used as it is). Whether the last stage stepped.
template <int K, int k>
[[gnu::always_inline]] inline bool chain_step(double (&s)[K], double in, double alpha,
                                              double oma) {
    s[k] = std::fma(alpha, in, oma * s[k]);
    if constexpr (k + 1 == K) {
        return true;
    } else {
        if (!std::isfinite(s[k])) return false;
        return chain_step<K, k + 1>(s, s[k], alpha, oma);
    }
}

// K seeded stages of the same period over x[begin .. end), s their values
// (updated); a stage sees only finite values of the one before, and the last
// stage's step answers combine(stages) (NaN where a stage refuses). *any is
// set and *r_last gets the answer where there is one.
template <int K, class Combine>
[[gnu::always_inline]] inline void chain_rows(const double* x, double* out, std::size_t begin,
                                              std::size_t end, double (&s)[K], double alpha,
                                              double oma, Combine& combine, bool& any,
                                              double& r_last) {
    for (std::size_t i = begin; i < end; ++i) {
        const double v = x[i];
        double r = NONE;
        if (std::isfinite(v) && chain_step<K, 0>(s, v, alpha, oma)) {
            r = combine(s);
            r_last = r;
            any = true;
        }
        out[i] = r;
    }
}

// The chain skewed by one input per stage: in one step stage k takes input
// t - k, stage 0 the input x[t] and stage k > 0 the value stage k - 1 had
// after input t - k, which is still in s[k - 1] because the stages step from
// the last to the first. Only stages Lo .. Hi step (the block's first and
// last steps fill and drain the skew). The steps of one turn depend only on
// the turn before, so the loop runs at one stage's own latency instead of the
// whole chain's. Each stage performs its usual operations on the usual
// values in the usual order.
template <int K, int k>
[[gnu::always_inline]] inline void skew_stage(double (&s)[K], double v, double alpha,
                                              double oma) {
    if constexpr (k == 0) {
        s[0] = std::fma(alpha, v, oma * s[0]);
    } else {
        s[k] = std::fma(alpha, s[k - 1], oma * s[k]);
    }
}

template <int K, int Lo, int Hi>
[[gnu::always_inline]] inline void skew_turn(double (&s)[K], double v, double alpha, double oma) {
    [&]<int... j>(std::integer_sequence<int, j...>) __attribute__((always_inline)) {
        (skew_stage<K, Hi - j>(s, v, alpha, oma), ...);
    }(std::make_integer_sequence<int, Hi - Lo + 1>{});
}

// Inputs a skewed block takes at most.
constexpr std::size_t SKEW_BLOCK = 512;

// Doubles side by side (as many as the level's vectors hold): a combination
// of stage values taken for that many rows at once, each lane with its row's
// own operations.
#if defined(__AVX__)
typedef double Lanes __attribute__((vector_size(32)));
#else
typedef double Lanes __attribute__((vector_size(16)));
#endif
constexpr std::size_t LANES = sizeof(Lanes) / sizeof(double);

// Rows combined at a time, and how many rows the combining stays behind the
// chain (so it reads values stored some turns before, no longer on their way
// to the cache).
constexpr std::size_t SKEW_GROUP = 4;
constexpr std::size_t SKEW_LAG = 32;
// The stages' values are kept in rings of SKEW_RING rows (row r at r mod
// SKEW_RING): a row is combined before the row SKEW_RING after it is kept.
constexpr std::size_t SKEW_RING = 64;
static_assert(SKEW_RING % SKEW_GROUP == 0 && SKEW_GROUP % (32 / sizeof(double)) == 0);

template <int K, int F>
using SkewRings = double[K - F][SKEW_RING];

// out[i .. i + SKEW_GROUP) = combine of the kept values of stages F .. K - 1
// of those rows; i is a multiple of SKEW_GROUP.
template <int K, int F, class Combine>
[[gnu::always_inline]] inline void combine_group(const SkewRings<K, F>& kept, std::size_t i,
                                                 double* out, Combine& combine) {
    const std::size_t at = i % SKEW_RING;
#pragma GCC unroll 4
    for (std::size_t l = 0; l < SKEW_GROUP; l += LANES) {
        Lanes w[K] = {};
#pragma GCC unroll 8
        for (int k = F; k < K; ++k) __builtin_memcpy(&w[k], &kept[k - F][at + l], sizeof(Lanes));
        const Lanes r = combine(w);
        __builtin_memcpy(out + i + l, &r, sizeof(Lanes));
    }
}

// One skewed turn t (stages Lo .. Hi, stage k on input t - k) that also
// keeps the values of stages F .. K - 1 by row.
template <int K, int F, int Lo, int Hi>
[[gnu::always_inline]] inline void kept_turn(double (&s)[K], SkewRings<K, F>& kept, std::size_t t,
                                             double v, double alpha, double oma) {
    skew_turn<K, Lo, Hi>(s, v, alpha, oma);
    constexpr int first = Lo > F ? Lo : F;
    [&]<int... k>(std::integer_sequence<int, k...>) __attribute__((always_inline)) {
        ((kept[first + k - F][(t - (first + k)) % SKEW_RING] = s[first + k]), ...);
    }(std::make_integer_sequence<int, Hi < first ? 0 : Hi + 1 - first>{});
}

// The n >= K - 1 inputs x[0 .. n) through the skewed chain, every stage
// stepping on every input without a test; out[i] = combine of the values of
// stages 0 .. K - 1 after input i (which reads only stages F .. K - 1).
// Stages F .. K - 1 keep their values by row, and the rows are combined a
// group at a time SKEW_LAG rows behind the chain, beside it in the same loop.
template <int K, int F, class Combine>
[[gnu::always_inline]] inline void chain_skewed(const double* x, double* out, std::size_t n,
                                                double (&s)[K], double alpha, double oma,
                                                Combine& combine) {
    // The rows kept and not yet combined stay within one ring: at most
    // K - 1 + SKEW_LAG + SKEW_GROUP of them.
    static_assert(K - 1 + SKEW_LAG + SKEW_GROUP <= SKEW_RING);
    alignas(32) SkewRings<K, F> kept;
    // Fill: turn t steps stages 0 .. t.
    [&]<int... t>(std::integer_sequence<int, t...>) __attribute__((always_inline)) {
        (kept_turn<K, F, 0, t>(s, kept, t, x[t], alpha, oma), ...);
    }(std::make_integer_sequence<int, K - 1>{});
    // Turns t .. t + 3 complete rows t - (K - 1) .. t + 4 - K; the group
    // SKEW_LAG rows before those is combined beside them.
    std::size_t t = K - 1;
    std::size_t done = 0;
    for (; n - t >= SKEW_GROUP; t += SKEW_GROUP) {
#pragma GCC unroll 4
        for (std::size_t u = 0; u < SKEW_GROUP; ++u)
            kept_turn<K, F, 0, K - 1>(s, kept, t + u, x[t + u], alpha, oma);
        if (t - (K - 1) >= SKEW_LAG) {
            combine_group<K, F>(kept, done, out, combine);
            done += SKEW_GROUP;
        }
    }
    for (; t < n; ++t) kept_turn<K, F, 0, K - 1>(s, kept, t, x[t], alpha, oma);
    // Drain: the j-th turn after the last input steps stages j .. K - 1.
    [&]<int... j>(std::integer_sequence<int, j...>) __attribute__((always_inline)) {
        (kept_turn<K, F, j + 1, K - 1>(s, kept, n + j, 0.0, alpha, oma), ...);
    }(std::make_integer_sequence<int, K - 1>{});
    for (; n - done >= SKEW_GROUP; done += SKEW_GROUP)
        combine_group<K, F>(kept, done, out, combine);
    for (; done < n; ++done) {
        double w[K] = {};
#pragma GCC unroll 8
        for (int k = F; k < K; ++k) w[k] = kept[k - F][done % SKEW_RING];
        out[done] = combine(w);
    }
}

// Whether stages 0 .. K - 2 are all finite.
template <int K>
[[gnu::always_inline]] inline bool feeding_stages_finite(const double (&s)[K]) {
    bool ok = true;
#pragma GCC unroll 8
    for (int k = 0; k + 1 < K; ++k) ok &= std::isfinite(s[k]);
    return ok;
}

// Whether two columns share memory.
inline bool columns_overlap(const double* a, const double* b, std::size_t n) {
    const auto u = reinterpret_cast<std::uintptr_t>(a);
    const auto v = reinterpret_cast<std::uintptr_t>(b);
    return u < v + n * sizeof(double) && v < u + n * sizeof(double);
}

// K seeded stages of the same period over x[begin .. end), e their values; a
// stage sees only finite values of the one before, and the last stage's step
// answers combine(stages) (NaN where a stage refuses). The stages stay in
// registers. *last gets the latest answer (when last is given); answers
// whether there was one.
//
// The rows go a block at a time through the skewed chain, which steps every
// stage on every input without looking. A stage value that is not finite
// stays so for good (alpha > 0: an infinite or NaN input keeps it so, and so
// does its own infinite or NaN value times 1 - alpha), so stages 0 .. K - 2
// all finite after the block mean no input and no value fed on was refused
// there: the row loop would have made exactly the same steps. Otherwise the
// block is answered again by the row loop from the values it started with.
// Once a feeding stage is not finite, every later row is refused and the row
// loop takes the rest. Columns that share memory take the row loop, which
// reads each input before its row is written.
template <int K, int F = 0, class Combine>
bool chain_steady(const double* x, double* out, std::size_t begin, std::size_t end, double* e,
                  double alpha, double oma, Combine combine, double* last = nullptr) {
    double s[K];
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) s[k] = e[k];
    bool any = false;
    double r_last = 0.0;
    std::size_t p = begin;
    if (!columns_overlap(x + begin, out + begin, end - begin)) {
        while (end - p >= 2 * K && feeding_stages_finite(s)) {
            const std::size_t n = end - p > SKEW_BLOCK ? SKEW_BLOCK : end - p;
            double s0[K];
#pragma GCC unroll 8
            for (int k = 0; k < K; ++k) s0[k] = s[k];
            chain_skewed<K, F>(x + p, out + p, n, s, alpha, oma, combine);
            if (feeding_stages_finite(s)) {
                r_last = out[p + n - 1];
                any = true;
            } else {
#pragma GCC unroll 8
                for (int k = 0; k < K; ++k) s[k] = s0[k];
                chain_rows(x, out, p, p + n, s, alpha, oma, combine, any, r_last);
            }
            p += n;
        }
    }
    chain_rows(x, out, p, end, s, alpha, oma, combine, any, r_last);
#pragma GCC unroll 8
    for (int k = 0; k < K; ++k) e[k] = s[k];
    if (any && last) *last = r_last;
    return any;
}

// DEMA: (e1 + e1) - e2.
void dema_steady(const double* x, double* out, std::size_t begin, std::size_t end, double* e,
                 double alpha, double oma) {
    chain_steady<2>(x, out, begin, end, e, alpha, oma,
                    [](const auto& s) { return (s[0] + s[0]) - s[1]; });
}

// TEMA: (3 e1 - 3 e2) + e3.
void tema_steady(const double* x, double* out, std::size_t begin, std::size_t end, double* e,
                 double alpha, double oma) {
    chain_steady<3>(x, out, begin, end, e, alpha, oma, [](const auto& s) {
        return (s[0] * 3.0 - s[1] * 3.0) + s[2];
    });
}

// T3: the six stages answer ((c1 e6 + c2 e5) + c3 e4) + c4 e3, c = (c1 .. c4).
bool t3_steady(const double* x, double* out, std::size_t begin, std::size_t end, double* e,
               double alpha, double oma, const double* c, double* last) {
    const double c1 = c[0], c2 = c[1], c3 = c[2], c4 = c[3];
    return chain_steady<6, 2>(
        x, out, begin, end, e, alpha, oma,
        [&](const auto& s) { return ((c1 * s[5] + c2 * s[4]) + c3 * s[3]) + c4 * s[2]; },
        last);
}

// ZLEMA's seeded average over x[begin .. end) with its full ring of the last
// cap finite inputs (ring[head] the oldest): a finite input replaces the
// oldest, y = fma(x, 2, -the new oldest) and a finite y steps the average
// (*value). Answers the ring's new head.
std::size_t zlema_steady_bars(const double* x, double* out, std::size_t begin, std::size_t end,
                         double* ring, std::size_t cap, std::size_t head, double* value,
                         double alpha, double oma) {
    double val = *value;
    for (std::size_t i = begin; i < end; ++i) {
        const double v = x[i];
        double r = NONE;
        if (std::isfinite(v)) {
            ring[head] = v;
            head = (head + 1 == cap) ? 0 : head + 1;
            const double y = std::fma(v, 2.0, -ring[head]);
            if (std::isfinite(y)) {
                val = std::fma(alpha, y, oma * val);
                r = val;
            }
        }
        out[i] = r;
    }
    *value = val;
    return head;
}

// The average stepped on y = fma(x[i], 2, -back[i]) for i in [0, m), its
// values written to out; ok is cleared when a y is not finite (the values are
// then to be thrown away). Answers the average. The de-lagged values are
// taken four at a time beside the average's chain.
double delagged_steps(const double* x, const double* back, double* out, std::size_t m,
                      double val, double alpha, double oma, bool& ok) {
    std::size_t i = 0;
#if defined(__AVX2__) && defined(__FMA__)
    const __m256d z = _mm256_setzero_pd();
    const __m256d two = _mm256_set1_pd(2.0);
    __m256d acc = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    for (; m - i >= 4; i += 4) {
        const __m256d y = _mm256_fmsub_pd(_mm256_loadu_pd(x + i), two, _mm256_loadu_pd(back + i));
        acc = _mm256_and_pd(acc, _mm256_cmp_pd(_mm256_mul_pd(y, z), z, _CMP_EQ_OQ));
        alignas(32) double t[4];
        _mm256_store_pd(t, y);
        val = std::fma(alpha, t[0], oma * val);
        out[i] = val;
        val = std::fma(alpha, t[1], oma * val);
        out[i + 1] = val;
        val = std::fma(alpha, t[2], oma * val);
        out[i + 2] = val;
        val = std::fma(alpha, t[3], oma * val);
        out[i + 3] = val;
    }
    ok &= _mm256_movemask_pd(acc) == 0xF;
#endif
    for (; i < m; ++i) {
        const double y = std::fma(x[i], 2.0, -back[i]);
        ok &= y * 0.0 == 0.0;
        val = std::fma(alpha, y, oma * val);
        out[i] = val;
    }
    return val;
}

// ZLEMA rows taken a block at a time. The block is first run as if all its
// inputs were finite: the input lag rows back is then in the block (or in the
// ring for the block's first lag rows), so the de-lagged values come straight
// from the column. When every one of them is finite (so was every input) the
// block stands and the ring takes its last inputs; otherwise the block is run
// again by the row loop above from the state it started with. The same
// operations in the same order as the row loop, so the same bits and state.
std::size_t zlema_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                         double* ring, std::size_t cap, std::size_t head, double* value,
                         double alpha, double oma) {
    constexpr std::size_t BLOCK = 2048;
    const std::size_t lag = cap - 1;
    if (out == x) return zlema_steady_bars(x, out, begin, end, ring, cap, head, value, alpha, oma);
    double val = *value;
    for (std::size_t p = begin; p < end;) {
        const std::size_t q = end - p > BLOCK ? p + BLOCK : end;
        const std::size_t n = q - p;
        // A y that is not finite (an input that is not, or an overflow)
        // sends the block to the row loop, from the state it started with.
        bool ok = true;
        const double val0 = val;
        // The first rows take their lagged input from the ring: row p + j
        // steps back to the ring's (j + 1)-th oldest value.
        const std::size_t from_ring = lag < n ? lag : n;
        std::size_t k = head + 1 == cap ? 0 : head + 1;
        for (std::size_t j = 0; j < from_ring; ++j) {
            const double y = std::fma(x[p + j], 2.0, -ring[k]);
            ok &= y * 0.0 == 0.0;
            val = std::fma(alpha, y, oma * val);
            out[p + j] = val;
            k = k + 1 == cap ? 0 : k + 1;
        }
        if (from_ring < n)
            val = delagged_steps(x + p + from_ring, x + p + from_ring - lag, out + p + from_ring,
                                 n - from_ring, val, alpha, oma, ok);
        if (!ok) {
            *value = val0;
            head = zlema_steady_bars(x, out, p, q, ring, cap, head, value, alpha, oma);
            val = *value;
            p = q;
            continue;
        }
        // The ring takes the block's inputs: only the last cap of them stay,
        // written where the row loop would write them.
        const std::size_t kept = n < cap ? n : cap;
        head = (head + (n - kept) % cap) % cap;
        for (std::size_t i = q - kept; i < q; ++i) {
            ring[head] = x[i];
            head = head + 1 == cap ? 0 : head + 1;
        }
        p = q;
    }
    *value = val;
    return head;
}

// The three seeded MACD averages (fast, slow, signal) in locals, coef their
// (alpha, 1 - alpha) pairs in that order: step takes one input and answers
// the line, the signal advanced on it.
struct MacdLanes {
    double af, bf, as, bs, ag, bg;
    double f, sl, g;

    MacdLanes(const double* avg, const double* coef)
        : af(coef[0]), bf(coef[1]), as(coef[2]), bs(coef[3]), ag(coef[4]), bg(coef[5]),
          f(avg[0]), sl(avg[1]), g(avg[2]) {}
    double step(double y) {
        f = std::fma(af, y, bf * f);
        sl = std::fma(as, y, bs * sl);
        const double m = f - sl;
        g = std::fma(ag, m, bg * g);
        return m;
    }
    void store(double* avg) const {
        avg[0] = f;
        avg[1] = sl;
        avg[2] = g;
    }
};

// The MACD rows of x[begin .. end) once all three averages are seeded, up to
// the first input that is not within limit (|v| <= limit; NaN is not), whose
// index is the answer (end when there is none): inputs that small keep the
// lines finite. Each input is tested as it is read, off the averages' chains,
// so the loop waits on no separate pass over its inputs. avg holds (fast,
// slow, signal), coef the three (alpha, 1 - alpha) pairs in that order. The
// rows go through the stores S (stream_rows.hpp).
template <class S>
std::size_t macd_steady_rows(const double* x, double* out, std::size_t begin, std::size_t end,
                             double* avg, const double* coef, double limit) {
    MacdLanes s(avg, coef);
    std::size_t i = begin;
    for (; i < end; ++i) {
        const double y = x[i];
        if (!(std::fabs(y) <= limit)) break;
        const double m = s.step(y);
        S::put(out + 3 * i, m);
        S::put(out + 3 * i + 1, s.g);
        S::put(out + 3 * i + 2, m - s.g);
    }
    s.store(avg);
    return i;
}

// Streamed rows (stream) pay at the level with the fused multiply-add
// instruction; the baseline's loop, which calls the maths library for each,
// measured slower with them and keeps the ordinary stores.
std::size_t macd_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                        double* avg, const double* coef, bool stream, double limit) {
#if defined(__AVX2__) && defined(__FMA__)
    if (stream) return macd_steady_rows<StreamedRows>(x, out, begin, end, avg, coef, limit);
#else
    (void)stream;
#endif
    return macd_steady_rows<CachedRows>(x, out, begin, end, avg, coef, limit);
}

// ElderImpulse's codes over x[begin .. end) once its MACD runs the steady loop
// above and its average is seeded, up to the first input that is not within
// limit, whose index is the answer (end when there is none), as in
// macd_steady_rows: avg = (fast, slow, signal, average), coef the (alpha,
// 1 - alpha) pairs in that order, prev = (average, histogram) of the row
// before; all updated. out[i] is 1.0 when the average and the histogram both
// rose, -1.0 when both fell, else 0.0.
std::size_t impulse_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                           double* avg, const double* coef, double* prev, double limit) {
    MacdLanes s(avg, coef);
    const double ae = coef[6], be = coef[7];
    double e = avg[3];
    double pe = prev[0];
    double ph = prev[1];
    std::size_t i = begin;
    for (; i < end; ++i) {
        const double y = x[i];
        if (!(std::fabs(y) <= limit)) break;
        e = std::fma(ae, y, be * e);
        const double m = s.step(y);
        const double h = m - s.g;
        out[i] = impulse_code(e, pe, h, ph);
        pe = e;
        ph = h;
    }
    s.store(avg);
    avg[3] = e;
    prev[0] = pe;
    prev[1] = ph;
    return i;
}

// How many of p[0 .. m) are not 0 (eight at a time, so the level's vector
// unit takes them).
std::size_t count_nonzero(const double* p, std::size_t m) {
    std::size_t c = 0;
    std::size_t i = 0;
    for (; m - i >= 8; i += 8) {
        std::int64_t k[8];
        for (std::size_t t = 0; t < 8; ++t) k[t] = -static_cast<std::int64_t>(p[i + t] != 0.0);
        c -= static_cast<std::size_t>(((k[0] + k[1]) + (k[2] + k[3])) + ((k[4] + k[5]) + (k[6] + k[7])));
    }
    for (; i < m; ++i) c += (p[i] != 0.0);
    return c;
}

// Whether every one of p[0 .. m) has 0 < |v| <= limit (NaN failing): both
// tests in one pass, eight values at a time.
bool nonzero_within(const double* p, std::size_t m, double limit) {
    std::size_t i = 0;
    for (; m - i >= 8; i += 8) {
        std::int64_t k[8];
        for (std::size_t t = 0; t < 8; ++t)
            k[t] = -static_cast<std::int64_t>((std::fabs(p[i + t]) <= limit) & (p[i + t] != 0.0));
        const std::int64_t all = ((k[0] & k[1]) & (k[2] & k[3])) & ((k[4] & k[5]) & (k[6] & k[7]));
        if (all == 0) return false;
    }
    for (; i < m; ++i)
        if (!(std::fabs(p[i]) <= limit && p[i] != 0.0)) return false;
    return true;
}

}  // namespace
}  // namespace tavelo::fast::exact

// The entry points of one level, defined in the level's file.
#define TAVELO_FAST_EXACT_ENTRIES                                                                 \
    std::size_t count_nonzero(const double* p, std::size_t m) {                                   \
        return exact::count_nonzero(p, m);                                                        \
    }                                                                                             \
    bool nonzero_within(const double* p, std::size_t m, double limit) {                           \
        return exact::nonzero_within(p, m, limit);                                                \
    }                                                                                             \
    double ema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,     \
                            double value, double alpha, double oma) {                            \
        return exact::ema_steady(x, out, begin, end, value, alpha, oma);                          \
    }                                                                                             \
    void dema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,      \
                           double* e, double alpha, double oma) {                                 \
        exact::dema_steady(x, out, begin, end, e, alpha, oma);                                    \
    }                                                                                             \
    void tema_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,      \
                           double* e, double alpha, double oma) {                                 \
        exact::tema_steady(x, out, begin, end, e, alpha, oma);                                    \
    }                                                                                             \
    bool t3_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,        \
                         double* e, double alpha, double oma, const double* c, double* last) {    \
        return exact::t3_steady(x, out, begin, end, e, alpha, oma, c, last);                      \
    }                                                                                             \
    std::size_t zlema_exact_steady(const double* x, double* out, std::size_t begin,               \
                                   std::size_t end, double* ring, std::size_t cap,                \
                                   std::size_t head, double* value, double alpha, double oma) {   \
        return exact::zlema_steady(x, out, begin, end, ring, cap, head, value, alpha, oma);       \
    }                                                                                             \
    std::size_t macd_exact_steady(const double* x, double* out, std::size_t begin,               \
                                  std::size_t end, double* avg, const double* coef, bool stream,  \
                                  double limit) {                                                 \
        return exact::macd_steady(x, out, begin, end, avg, coef, stream, limit);                  \
    }                                                                                             \
    std::size_t impulse_exact_steady(const double* x, double* out, std::size_t begin,            \
                                     std::size_t end, double* avg, const double* coef,            \
                                     double* prev, double limit) {                                \
        return exact::impulse_steady(x, out, begin, end, avg, coef, prev, limit);                 \
    }
