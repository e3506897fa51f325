// The column batch of the rolling least-squares window (linreg_batch): the
// one-input steps of linreg_window.cpp in a loop over locals, and runs of whole
// re-summation segments several at a time in vector lanes.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/linreg_window.hpp"
#include "tavelo/indicator.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if TAVELO_FMA_LEVEL
#include <immintrin.h>
#endif

namespace tavelo {

namespace {

// The wider lanes of the level bodies below never cross a call boundary of
// baseline code (each body inlines everything it calls), so the warning about
// their argument passing does not apply (to the end of the file: templates are
// instantiated there).
#pragma GCC diagnostic ignored "-Wpsabi"

// The answer of a full window from its reference K, s1 and sum_id (the angle's
// atan is the caller's, value by value). T is a double or a vector of doubles,
// lane by lane the same operations in the same order.
template <LinRegPoint P, class T>
[[gnu::always_inline]] inline T line_answer(T k, T s1, T sum_id, double dn, double sum_x,
                                            double x_den) {
    const T m = (dn * sum_id - sum_x * s1) / x_den;
    if constexpr (P == LinRegPoint::slope || P == LinRegPoint::angle) {
        return m;
    } else {
        const T b = (s1 - sum_x * m) / dn;
        if constexpr (P == LinRegPoint::end) return (dn - 1.0) * m + (k + b);
        if constexpr (P == LinRegPoint::forecast) return m * dn + (k + b);
        if constexpr (P == LinRegPoint::start) return k + b;
    }
}

template <LinRegPoint P>
[[gnu::always_inline]] inline double final_answer(double a) {
    if constexpr (P == LinRegPoint::angle) return std::atan(a) * 57.29577951308232;  // 180 / pi
    return a;
}

// ---------------------------------------------------------------- segments
//
// With the window full and every input finite, the update rule re-sums the window
// exactly on every n-th input (the count restarts there), and what it leaves
// depends on the window alone. A segment is such an input (its refresh bar r)
// and the n - 1 inputs after it, which run the running rule from the sums the
// refresh made: its answers depend only on x[r - n + 1 .. r + n - 1], not on the
// segments before it. A group of L consecutive segments runs side by side, one
// per vector lane, each lane with every operation of the one-input steps in
// their order, so every answer has the bits of the steps.
//
// A group is kept where every value is finite and at most 1e145 in magnitude
// (huge_value<2> false, so no sum can overflow and no overflow rebuild runs)
// and the precision guard stays quiet; the lanes screen their inputs as they
// go, and a group that fails is thrown away and left to the one-input loop.
// The lanes count the runs of equal inputs exactly, without a branch: a
// window of n equal values (the run rebuild, then zero sums while it lasts)
// is taken by selects in the exact body, as the steps take it.

using f64x2 = double __attribute__((vector_size(16)));

constexpr double HUGE_LIMIT = 1e145;  // huge_value<2>'s bound
constexpr std::size_t ROWS = 64;      // lane rows held at a time

struct LineConsts {
    double dn, sum_x, x_den, dim1;  // n, sum i, the x denominator, n - 1
};

// The state of the group's last segment after its last input. s2 and its
// rounding estimate are kept where the body ran them (`has_s2`: the exact
// body), and are replayed from the inputs otherwise (segment_end_s2: no
// window of such a segment is flat).
struct SegmentEnd {
    double k, s1, sum_id;
    bool has_s2;
    double s2, e2;
    double run;  // the run of equal inputs through its last input, at most n (-1: not counted)
};

// A group's runs of equal inputs: the run through the input before its first
// (at most n, as SegmentEnd::run), and what its windows were found to be.
struct GroupRuns {
    double before = 0.0;
    bool flat = false;   // some window of the group is flat
    bool ties = false;   // some input of the group equals the one before it (where counted)
    unsigned redo = 0;   // without Exact: the vectors of segments the exact body must run
};

// The mark a lane's run count starts from where its first input equals the
// one before it (far above any period; every count stays exact).
constexpr double LEAD_MARK = 0x1p51;

// What a group's screens found: every input passed (`pass`); some input is
// past the bound (`screen`); the guard would act in some segment (`guard`:
// the one-input steps must run it); the bound of quiet_segments could not
// clear every segment, or a window is flat (`unproven`: the exact body
// decides).
enum class GroupCheck { pass, screen, guard, unproven };

// The screen of the inputs, lane by lane: ok while every input taken was
// within the bound.
template <class V>
struct Screen;

template <>
struct Screen<f64x2> {
#if defined(__SSE2__)
    __m128d ok = _mm_castsi128_pd(_mm_set1_epi32(-1));
    void take(f64x2 v) {
        const __m128d hi = _mm_set1_pd(HUGE_LIMIT), lo = _mm_set1_pd(-HUGE_LIMIT);
        ok = _mm_and_pd(ok, _mm_and_pd(_mm_cmple_pd(v, hi), _mm_cmpge_pd(v, lo)));
    }
    bool all() const { return _mm_movemask_pd(ok) == 3; }
#else
    bool ok = true;
    void take(f64x2 v) {
        for (int w = 0; w < 2; ++w) ok &= std::fabs(v[w]) <= HUGE_LIMIT;
    }
    bool all() const { return ok; }
#endif
};

#if TAVELO_FMA_LEVEL
using f64x4 = double __attribute__((vector_size(32)));

template <>
struct Screen<f64x4> {
    __m256d ok;
    [[gnu::target("avx2")]] Screen() : ok(_mm256_castsi256_pd(_mm256_set1_epi32(-1))) {}
    [[gnu::target("avx2")]] void take(f64x4 v) {
        const __m256d hi = _mm256_set1_pd(HUGE_LIMIT), lo = _mm256_set1_pd(-HUGE_LIMIT);
        ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_cmp_pd(v, hi, _CMP_LE_OQ),
                                             _mm256_cmp_pd(v, lo, _CMP_GE_OQ)));
    }
    [[gnu::target("avx2")]] bool all() const { return _mm256_movemask_pd(ok) == 15; }
};

#endif

// The runs of equal inputs, lane by lane, counted as doubles (exact far past
// any period): each lane follows the run through its own refresh window, so
// it knows at every input whether the window that ends there is flat (n equal
// values), and whether that input is the one with which the run first covers
// the window (the run rebuild). The refresh window of a segment holds every
// accepted input of the last n (the caller's streak), so a run counted from
// its oldest value is the run the steps count wherever either is below n + 1.
template <class V>
using MaskOf = decltype(V{} == V{});

// Bit w set where lane w of the mask is.
inline unsigned mask_bits(MaskOf<f64x2> m) {
#if defined(__SSE2__)
    return static_cast<unsigned>(_mm_movemask_pd(reinterpret_cast<__m128d>(m)));
#else
    return (m[0] != 0 ? 1u : 0u) | (m[1] != 0 ? 2u : 0u);
#endif
}

#if TAVELO_FMA_LEVEL
[[gnu::target("avx2")]] inline unsigned mask_bits(MaskOf<f64x4> m) {
    return static_cast<unsigned>(_mm256_movemask_pd(reinterpret_cast<__m256d>(m)));
}
#endif

// The run through v, prev the input before it: run + 1 where v == prev, else 1.
template <class V>
[[gnu::always_inline]] inline V run_step(V run, V v, V prev) {
    using M = MaskOf<V>;
    return reinterpret_cast<V>(reinterpret_cast<M>(run) & (v == prev)) + 1.0;
}

// a where the mask is set, b elsewhere.
template <class V>
[[gnu::always_inline]] inline V pick(MaskOf<V> m, V a, V b) {
    using M = MaskOf<V>;
    return reinterpret_cast<V>((m & reinterpret_cast<M>(a)) | (~m & reinterpret_cast<M>(b)));
}

// +0.0 where the mask is set, v elsewhere.
template <class V>
[[gnu::always_inline]] inline V cleared(MaskOf<V> m, V v) {
    using M = MaskOf<V>;
    return reinterpret_cast<V>(~m & reinterpret_cast<M>(v));
}

// The group's inputs lane by lane, rows s0 .. s1 - 1: row s holds x[t + s - n]
// (the input n before lane 0's, for s >= 1) and then x[t + j n + s] for the
// lanes j = 0 .. L - 1. At row s the lanes' own inputs are then the L values
// from row + 1, and the inputs n before them (each lane's predecessor's: the
// values that leave the windows) the L values from row + 0.
template <std::size_t L>
[[gnu::always_inline]] inline void fill_rows(const double* x, std::size_t t, std::size_t n,
                                             std::size_t s0, std::size_t s1, double* rows) {
    for (std::size_t s = s0; s < s1; ++s) {
        double* r = rows + (s - s0) * (L + 1);
        r[0] = s != 0 ? x[t + s - n] : 0.0;
#pragma GCC unroll 16
        for (std::size_t j = 0; j < L; ++j) r[1 + j] = x[t + j * n + s];
    }
}

// Whether the precision guard stays quiet through every running step of the
// group's segments, bounded from the refreshes alone (per lane j, and entry L
// for the window after the last segment, from that lane's own inputs): bit u
// set where it does in every segment of the u-th vector.
//
// Step i of segment j (window W_i: its refresh window's values i .. n - 1,
// then its first i inputs) fires when e2 * g2 > Q, e2 the d^2 of the values
// that left and came since the refresh, g2 = PRECISION_GUARD n and Q
// = n s2 - s1^2, about n times the central sum of squares C2 of W_i.
//  - e2 only grows, and at the end it is at most s2 of the refresh window
//    (the terms that left are among its terms) plus the sum of (v - K_j)^2
//    over the next window (which holds every input that came): with the
//    next window's sums about its own K, by (a + b)^2 <= 2 (a^2 + b^2), at
//    most 2 s2' + 2 n (K' - K_j)^2.
//  - C2 of a set is at least C2 of any subset. W_i holds the refresh
//    window's values split - 1 .. n - 1 for i < split, and the next window's
//    first `split` values for i >= split; each subset's C2 is taken from the
//    sums the refresh kept (their difference from the whole for the tail),
//    less a margin for their rounding.
// The steps' own rounding of Q, s1 and s2 stays below n C2 times a few
// n DBL_EPSILON; asking C2 for four times the guard's fraction of e2 covers
// it and every margin here, for any n up to MAX_PERIOD. A step fires only
// where e2 also passes PrecisionScale's least, so a bound within half of it
// clears the group whatever the spreads (the steps' absolute rounding of
// subnormal terms, a unit of 2^-1074 an operation, keeps e2 far below e).
// NaN and infinities fail.
template <class V, int U>
[[gnu::always_inline]] inline unsigned quiet_segments(const double* ks, const double* s2s,
                                                  const double* s1s, const double* head1,
                                                  const double* head2, const double* lead1,
                                                  const double* lead2, std::size_t n,
                                                  std::size_t split) {
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
    const auto load = [](const double* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const double dn = static_cast<double>(n);
    const double margin = (4.0 * dn + 16.0) * 0x1p-52;
    const double grow = 1.0 + margin;
    const double two_n = dn + dn;
    const double tail_inv = 1.0 / static_cast<double>(n - split + 1);
    const double lead_inv = 1.0 / static_cast<double>(split);
    const double fraction = 4.0 * PRECISION_GUARD;
    const double half_least = 0.5 * PrecisionScale(dn).least;
    using M = decltype(V{} < V{});
    unsigned quiet = 0;
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) {
        const int j = u * W;
        const V k = load(ks + j), k_next = load(ks + j + 1);
        const V s2 = load(s2s + j), s2_next = load(s2s + j + 1);
        const V dk = k_next - k;
        const V e = ((s2 + 2.0 * s2_next) + two_n * (dk * dk)) * grow;
        const V t1 = load(s1s + j) - load(head1 + j);
        const V t2 = s2 - load(head2 + j);
        const V c_tail = (t2 - (t1 * t1) * tail_inv) - margin * s2;
        const V l1 = load(lead1 + j + 1);
        const V c_lead = (load(lead2 + j + 1) - (l1 * l1) * lead_inv) - margin * s2_next;
        const V need = e * fraction;
        // Or e stays within half the estimates' least (PrecisionScale).
        const M ok = ((c_tail >= need) & (c_lead >= need)) | (e <= half_least);
        quiet |= static_cast<unsigned>(mask_bits(ok) == (1u << W) - 1) << u;
    }
    return quiet;
}

// L = U W segments with refresh bars t, t + n, t + 2n ...: out[t .. t + L n)
// answered and the last segment's sums left in `end`; answers whether the
// inputs x[t .. t + L n) passed the screen and whether the precision guard
// stays quiet in every segment; `runs` brings the run of equal inputs
// through x[t - 1] and takes back whether a window of the group is flat.
// x[t - n + 1 ..] must be readable. V: a vector of W doubles; segment u W + w
// runs in lane w of the u-th.
//
// The guard, with Exact: s2 and its rounding estimate e2 run beside s1 and
// sum_id, as linreg_push runs them (the refresh clears e2), and each running
// step makes recentre_early<2>'s test on them; a lane where it would fire
// answers `guard`.
//
// A flat window, with Exact: at its input the sums are zeroed (every offset
// is zero about K, or the run rebuild re-sums them to zero about the newest
// value, which becomes K), and the guard does not look there; the steps
// after it start again from zero sums and a cleared estimate. The lanes do
// the same by selects.
//
// Without Exact the running steps carry s1 and sum_id alone, and the guard is
// bounded from what the refreshes leave (quiet_segments). With Runs, the runs
// are counted from each lane's first input, so a flat window is found where it
// ends (it takes the lane's whole segment, or the lane's leading inputs
// equal to the one before them together with the run through that one). The
// vectors whose segments the bound cannot clear, or that hold a flat window
// (which the bound does not cover), are marked in `runs.redo`, and the group
// answers `unproven`, for the exact body. Without Runs the caller has found
// that no window of the group is flat (may_be_flat).
template <LinRegPoint P, class V, int U, bool Exact, bool Runs = Exact>
[[gnu::always_inline]] inline GroupCheck segment_group(const double* x, double* out, std::size_t t,
                                                 std::size_t n, const LineConsts& c,
                                                 SegmentEnd& end, GroupRuns& runs) {
    constexpr int W = static_cast<int>(sizeof(V) / sizeof(double));
    constexpr std::size_t L = static_cast<std::size_t>(W * U);
    constexpr std::size_t ROW = L + 1;
    const double dn = c.dn, sum_x = c.sum_x, x_den = c.x_den, dim1 = c.dim1;
    const auto load = [](const double* p) {
        V v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    const auto store = [](double* p, V v) { std::memcpy(p, &v, sizeof v); };
    double row0[ROW];
    double rows[ROWS * ROW];
    fill_rows<L>(x, t, n, 0, 1, row0);
    // Rows 1 .. n - 1 a chunk at a time, f(s, row) for each, in order.
    const bool one_fill = n - 1 <= ROWS;
    if (one_fill) fill_rows<L>(x, t, n, 1, n, rows);
    const auto over_rows = [&](auto&& f) {
        for (std::size_t s0 = 1; s0 < n; s0 += ROWS) {
            const std::size_t s1 = n - s0 > ROWS ? s0 + ROWS : n;
            if (!one_fill) fill_rows<L>(x, t, n, s0, s1, rows);
            for (std::size_t s = s0; s < s1; ++s) f(s, rows + (s - s0) * ROW);
        }
    };
    double* dst[U];
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) dst[u] = out + t + static_cast<std::size_t>(u * W) * n;
    const auto put = [&](int u, std::size_t s, V a) {
#pragma GCC unroll 8
        for (int w = 0; w < W; ++w)
            dst[u][static_cast<std::size_t>(w) * n + s] = final_answer<P>(a[w]);
    };
    const V zero = V{} * 0.0;
    // The screen: with Exact, each input against the bound; without, the
    // largest magnitude of each lane (a NaN among its inputs leaves its s1
    // NaN, which the end looks at instead).
    Screen<V> screen[U];
    V big[U];
    const V sign = V{} * -1.0;
    using M = MaskOf<V>;
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) big[u] = V{} * 0.0;
    const auto take = [&](int u, V v) {
        if constexpr (Exact) {
            screen[u].take(v);
        } else {
            const V a = reinterpret_cast<V>(~reinterpret_cast<M>(sign) & reinterpret_cast<M>(v));
            big[u] = a > big[u] ? a : big[u];
        }
    };
    V prev[U];

    // The bound's split (quiet_segments): the refresh sums of each window's
    // first `split` - 1 and first `split` values are kept.
    const std::size_t split = (n + 1) / 2;
    // Per lane, and one past the last: K, s2 at the refresh, and the sums of
    // d and d^2 over the window's first split - 1 (head) and first split
    // (lead) values.
    double ks[L + 1], s2s[L + 1], s1s[L], head1[L], head2[L], lead1[L + 1], lead2[L + 1];

    // The runs of equal inputs. With Exact, `run` is the run through each
    // lane's latest input counted from its refresh window's oldest value (so
    // flat windows are seen where they end). Without, it is counted from the
    // lane's first input, started at LEAD_MARK + 1 where that input equals
    // the one before it: `top`, the largest count, is then LEAD_MARK plus the
    // lane's leading inputs equal to the one before them, or (with none) the
    // longest run inside the segment.
    V run[U], top[U];
    // The refresh at each segment's first input: K the window's mean (values
    // added oldest first from 0.0; the newest value where they are all equal),
    // then s1 and sum_id re-summed about it. A lane's window is its
    // predecessor's inputs 1 .. n - 1, then its own first.
    V k[U], s1[U], id[U], s2[U], e2[U];
    {
        V sum[U];
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            sum[u] = zero;
            run[u] = zero;
            prev[u] = zero + __builtin_nan("");  // the refresh window's oldest starts a run
        }
        over_rows([&](std::size_t s, const double* r) {
#pragma GCC unroll 4
            for (int u = 0; u < U; ++u) {
                const V v = load(r + u * W);
                sum[u] = sum[u] + v;
                if constexpr (Exact) {
                    run[u] = run_step(run[u], v, prev[u]);
                    prev[u] = v;  // at the end: the inputs just before the first ones
                } else if (s == n - 1) {
                    prev[u] = v;
                }
            }
        });
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            const V v = load(row0 + 1 + u * W);
            take(u, v);
            if constexpr (Exact) {
                run[u] = run_step(run[u], v, prev[u]);
            } else if constexpr (Runs) {
                run[u] = run_step(zero + LEAD_MARK, v, prev[u]);
            }
            top[u] = run[u];
            prev[u] = v;
            sum[u] = sum[u] + v;
            k[u] = sum[u] / dn;
            if constexpr (Exact) k[u] = pick<V>(run[u] >= dn, v, k[u]);
            s1[u] = zero;
            id[u] = zero;
            s2[u] = zero;
            e2[u] = zero;
            if constexpr (!Exact) {
                store(head1 + u * W, zero);
                store(head2 + u * W, zero);
            }
        }
        double hh = 0.0;
        over_rows([&](std::size_t s, const double* r) {
#pragma GCC unroll 4
            for (int u = 0; u < U; ++u) {
                const V d = load(r + u * W) - k[u];
                s1[u] = s1[u] + d;
                s2[u] = s2[u] + d * d;
                id[u] = id[u] + hh * d;
            }
            if constexpr (!Exact) {
                if (s + 1 == split) {
#pragma GCC unroll 4
                    for (int u = 0; u < U; ++u) {
                        store(head1 + u * W, s1[u]);
                        store(head2 + u * W, s2[u]);
                    }
                } else if (s == split) {
#pragma GCC unroll 4
                    for (int u = 0; u < U; ++u) {
                        store(lead1 + u * W, s1[u]);
                        store(lead2 + u * W, s2[u]);
                    }
                }
            }
            hh += 1.0;
        });
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            const V d = prev[u] - k[u];
            s1[u] = s1[u] + d;
            s2[u] = s2[u] + d * d;
            id[u] = id[u] + hh * d;
            put(u, 0, line_answer<P>(k[u], s1[u], id[u], dn, sum_x, x_den));
            if constexpr (!Exact) {
                store(ks + u * W, k[u]);
                store(s1s + u * W, s1[u]);
                store(s2s + u * W, s2[u]);
            }
        }
    }
    // The last lane's own inputs (those of the window after its segment, which
    // no lane of this group re-sums), about its K: all of their d^2, and d and
    // d^2 over the first `split`.
    V own2 = zero, own_lead1 = zero, own_lead2 = zero;
    // With Exact: lanes where the guard fires at some step.
    MaskOf<V> loud[U];
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) loud[u] = zero != zero;
    const double g2 = PrecisionScale(dn).g2, least = PrecisionScale(dn).least;
    // The running rule for the other n - 1 inputs of each segment, while the
    // next group's inputs and answers are brought into the cache.
    // (Addresses as integers: the last group's next ones lie past the columns,
    // where a prefetch does nothing.)
    const std::uintptr_t next_in = reinterpret_cast<std::uintptr_t>(x + t) + L * n * 8;
    const std::uintptr_t next_out = reinterpret_cast<std::uintptr_t>(out + t) + L * n * 8;
    over_rows([&](std::size_t s, const double* r) {
        const std::uintptr_t ahead = (s - 1) * L * 8;
        __builtin_prefetch(reinterpret_cast<const void*>(next_in + ahead), 0);
        __builtin_prefetch(reinterpret_cast<const void*>(next_in + ahead + 64), 0);
        __builtin_prefetch(reinterpret_cast<const void*>(next_out + ahead), 1);
        __builtin_prefetch(reinterpret_cast<const void*>(next_out + ahead + 64), 1);
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
            const V v = load(r + 1 + u * W);
            take(u, v);
            if constexpr (Runs) {
                run[u] = run_step(run[u], v, prev[u]);
                top[u] = run[u] > top[u] ? run[u] : top[u];
                prev[u] = v;
            }
            const V d_old = load(r + u * W) - k[u];
            id[u] = d_old + (id[u] - s1[u]);
            s1[u] = s1[u] - d_old;
            const V d = v - k[u];
            s1[u] = s1[u] + d;
            id[u] = id[u] + dim1 * d;
            if constexpr (Exact) {
                const V o2 = d_old * d_old;
                s2[u] = s2[u] - o2;
                e2[u] = e2[u] + o2;
                const V a2 = d * d;
                s2[u] = s2[u] + a2;
                e2[u] = e2[u] + a2;
                // recentre_early<2>'s test, where the steps make it: not
                // where the run first covers the window (the run rebuild runs
                // instead), and to no effect past it (every sum is zero).
                const MaskOf<V> flat_here = run[u] >= dn;
                const V q = s2[u] * dn - s1[u] * s1[u];  // spread_measure
                loud[u] = loud[u] | (~flat_here & (e2[u] * g2 > q) & (e2[u] > least));
                // A flat window: K the newest value where the run first
                // covers it (the run rebuild), and every sum zero.
                k[u] = pick<V>(run[u] == dn, v, k[u]);
                s1[u] = cleared<V>(flat_here, s1[u]);
                id[u] = cleared<V>(flat_here, id[u]);
                s2[u] = cleared<V>(flat_here, s2[u]);
                e2[u] = cleared<V>(flat_here, e2[u]);
            } else if (u == U - 1) {
                const V a2 = d * d;
                own2 = own2 + a2;
                if (s <= split) {
                    own_lead1 = own_lead1 + d;
                    own_lead2 = own_lead2 + a2;
                }
            }
            put(u, s, line_answer<P>(k[u], s1[u], id[u], dn, sum_x, x_den));
        }
    });
    const V last_run = run[U - 1];
    end = {k[U - 1][W - 1], s1[U - 1][W - 1], id[U - 1][W - 1], Exact,
           s2[U - 1][W - 1], e2[U - 1][W - 1],
           !Runs ? -1.0 : last_run[W - 1] < dn ? last_run[W - 1] : dn};
    bool ok = true;
#pragma GCC unroll 4
    for (int u = 0; u < U; ++u) {
        if constexpr (Exact) {
            ok = ok && screen[u].all();
        } else {
            const MaskOf<V> fine = (big[u] <= HUGE_LIMIT) & (s1[u] == s1[u]);
            ok = ok && mask_bits(fine) == (1u << W) - 1;
        }
    }
    runs.flat = false;
    runs.ties = Runs;
    if constexpr (Exact) {
        bool quiet = true;
#pragma GCC unroll 4
        for (int u = 0; u < U; ++u) {
#pragma GCC unroll 8
            for (int w = 0; w < W; ++w) {
                quiet = quiet && loud[u][w] == 0;
                runs.flat = runs.flat || top[u][w] >= dn;
            }
        }
        return !quiet ? GroupCheck::guard : ok ? GroupCheck::pass : GroupCheck::screen;
    } else {
        if (!ok) return GroupCheck::screen;
        unsigned redo = 0;
        if constexpr (Runs) {
            // A flat window ends in lane j where its whole segment is equal, or
            // where its leading equal inputs and the run through the input
            // before them (lane j - 1's, at most n) reach n.
            double before[L + 1];
            before[0] = runs.before;
#pragma GCC unroll 4
            for (int u = 0; u < U; ++u) {
                const V e = run[u];
                store(before + 1 + u * W, e < dn ? e : zero + dn);
            }
#pragma GCC unroll 4
            for (int u = 0; u < U; ++u) {
                const V tp = top[u];
                const V reach = tp - pick<V>(tp >= LEAD_MARK, LEAD_MARK - load(before + u * W), zero);
                redo |= static_cast<unsigned>(mask_bits(reach >= dn) != 0) << u;
            }
            runs.flat = redo != 0;
            MaskOf<V> ties = zero != zero;
#pragma GCC unroll 4
            for (int u = 0; u < U; ++u) ties |= top[u] >= 2.0;
            runs.ties = mask_bits(ties) != 0;
        }
        ks[L] = k[U - 1][W - 1];
        s2s[L] = own2[W - 1];
        lead1[L] = own_lead1[W - 1];
        lead2[L] = own_lead2[W - 1];
        redo |= ~quiet_segments<V, U>(ks, s2s, s1s, head1, head2, lead1, lead2, n, split) &
                ((1u << U) - 1);
        runs.redo = redo;
        return redo != 0 ? GroupCheck::unproven : GroupCheck::pass;
    }
}
// What a run of groups leaves: `done` groups computed (their answers written),
// every one but the last through the screens, the last as `last` says; the
// sums after the last group and after the one before it.
struct GroupRun {
    std::size_t done;
    GroupCheck last;
    SegmentEnd end_last, end_before;
};

// Whether a window of n equal inputs may end in x[at .. at + len): one of the
// n - 1 places in a row where each of its inputs equals the one before lies
// at every (n - 1)-th place from x[at - n + 2] on, so the inputs there are
// looked at alone (for short windows, every input W at a time, V a vector of
// W doubles). x[at - n + 1 ..] must be readable.
template <class V>
[[gnu::always_inline]] inline bool may_be_flat(const double* x, std::size_t at, std::size_t n,
                                               std::size_t len) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    const std::size_t end = at + len;
    if (n - 1 <= W) {
        const auto load = [](const double* p) {
            V v;
            std::memcpy(&v, p, sizeof v);
            return v;
        };
        // len is a multiple of W: the places from at - n + 2 to at - 1, then
        // those of the group W at a time.
        bool maybe = false;
        for (std::size_t p = at - n + 2; p < at; ++p) maybe |= x[p] == x[p - 1];
        MaskOf<V> any = V{} != V{};
#pragma GCC unroll 4
        for (std::size_t p = at; p < end; p += W) any |= load(x + p) == load(x + p - 1);
#pragma GCC unroll 8
        for (std::size_t w = 0; w < W; ++w) maybe |= any[w] != 0;
        return maybe;
    }
    bool maybe = false;
    for (std::size_t p = at - n + 2; p < end; p += n - 1) maybe |= x[p] == x[p - 1];
    return maybe;
}

// The run of equal inputs through x[at - 1], at most n (x[at - n ..] readable).
inline double run_before(const double* x, std::size_t at, std::size_t n) {
    return static_cast<double>(n - equal_run_start(x + at - n, n - 1));
}

// Up to `count` groups from t on, one after another, stopping after the first
// that fails the screen; `run` is the run of equal inputs through x[t - 1]
// (at most n). The vectors of segments a group's bound cannot clear, or that
// hold a flat window, run again in the exact body, a vector at a time; a
// group after one that held a flat window goes to the exact body whole (flat
// windows come in stretches of the column). The runs are counted in a group
// that may hold a flat window, and in every group after one that held
// inputs equal to the one before them (a column with ties has them
// throughout); the others leave them alone.
template <LinRegPoint P, class V, int U>
[[gnu::always_inline]] inline GroupRun segment_groups(const double* x, double* out,
                                                      std::size_t t, std::size_t n,
                                                      std::size_t count, double run,
                                                      const LineConsts& c) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    constexpr std::size_t L = W * U;
    GroupRun r{0, GroupCheck::pass, {}, {}};
    GroupRuns runs;
    runs.before = run;
    while (r.done < count && r.last == GroupCheck::pass) {
        r.end_before = r.end_last;
        const std::size_t at = t + r.done * L * n;
        if (runs.flat || n == 2) {
            // (A window of two splits into one-value halves, whose spread the
            // bound cannot use: no segment of it is cleared.)
            r.last = segment_group<P, V, U, true>(x, out, at, n, c, r.end_last, runs);
        } else {
            if (!runs.ties && !may_be_flat<V>(x, at, n, L * n)) {
                r.last = segment_group<P, V, U, false, false>(x, out, at, n, c, r.end_last, runs);
            } else {
                if (runs.before < 0.0) runs.before = run_before(x, at, n);
                r.last = segment_group<P, V, U, false, true>(x, out, at, n, c, r.end_last, runs);
            }
            if (r.last == GroupCheck::unproven && runs.redo == (1u << U) - 1) {
                r.last = segment_group<P, V, U, true>(x, out, at, n, c, r.end_last, runs);
            } else if (r.last == GroupCheck::unproven) {
                r.last = GroupCheck::pass;
                GroupRuns again;
                for (int u = 0; u < U && r.last == GroupCheck::pass; ++u) {
                    if ((runs.redo >> u & 1) == 0) continue;
                    SegmentEnd end;
                    r.last = segment_group<P, V, 1, true>(x, out, at + u * W * n, n, c, end,
                                                          again);
                    if (u == U - 1) r.end_last = end;
                }
            }
        }
        runs.before = r.end_last.run;
        ++r.done;
    }
    return r;
}

using GroupsFn = GroupRun (*)(const double*, double*, std::size_t, std::size_t, std::size_t,
                              double, const LineConsts&);

struct GroupBody {
    GroupsFn run;
    std::size_t lanes;  // segments per group
};

template <LinRegPoint P>
[[gnu::flatten]] GroupRun segment_groups_portable(const double* x, double* out, std::size_t t,
                                                 std::size_t n, std::size_t count, double run,
                                                 const LineConsts& c) {
    return segment_groups<P, f64x2, 4>(x, out, t, n, count, run, c);
}

#if TAVELO_FMA_LEVEL
// (AVX2 at level 2 too: on processors that lower their clock for 512-bit
// arithmetic the divisions, which set the pace here, go no faster.)
template <LinRegPoint P>
[[gnu::target("avx2"), gnu::flatten]] GroupRun segment_groups_avx2(const double* x, double* out,
                                                                   std::size_t t, std::size_t n,
                                                                   std::size_t count, double run,
                                                                   const LineConsts& c) {
    return segment_groups<P, f64x4, 4>(x, out, t, n, count, run, c);
}
#endif

// The group body of the processor level (the same bits at every level).
template <LinRegPoint P>
GroupBody segment_group_body() {
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) return {&segment_groups_avx2<P>, 16};
#endif
    return {&segment_groups_portable<P>, 8};
}

// The first of x[t .. e) past the bound of the lanes (or NaN), or e.
std::size_t first_unbounded(const double* x, std::size_t t, std::size_t e) {
    while (t < e && std::fabs(x[t]) <= HUGE_LIMIT) ++t;
    return t;
}

// The run of equal accepted inputs (run, last: its state before x[t]) after
// the finite inputs x[t .. e), e > t, as the steps count it.
void count_runs(const double* x, std::size_t t, std::size_t e, std::uint64_t& run,
                double& last) {
    const std::size_t k = t + equal_run_start(x + t, e - 1 - t);
    run = k == t && x[t] == last ? run + (e - t) : e - k;
    last = x[e - 1];
}

// s2 and its rounding estimate e2 after the last input of a segment whose
// window ends at seg[n - 1], by the steps' operations in their order: the
// refresh's s2 about K (values oldest first), then each running step's terms.
inline void segment_end_s2(const double* seg, std::size_t n, double k, double& s2, double& e2) {
    const double* win = seg - (n - 1);  // the refresh window, ending at seg[0]
    double a2 = 0.0;
    for (std::size_t h = 0; h < n; ++h) {
        const double d = win[h] - k;
        a2 = a2 + d * d;
    }
    double e = 0.0;
    for (std::size_t s = 1; s < n; ++s) {
        const double d_old = win[s - 1] - k;
        const double o2 = d_old * d_old;
        a2 = a2 - o2;
        e = e + o2;
        const double d = seg[s] - k;
        const double g2 = d * d;
        a2 = a2 + g2;
        e = e + g2;
    }
    s2 = a2;
    e2 = e;
}

// linreg_push and the chosen answer over a column, the sums held in locals and
// written back only around the re-summations (which run the shared steps).
// Runs of whole groups of segments go through the group body.
template <LinRegPoint P>
void linreg_run(LinRegWindow& w, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    FixedRing<double>& ring = w.window;
    double* const buf = ring.data();
    const std::size_t cap = ring.capacity();
    std::size_t head = ring.head(), len = ring.size();
    RecenteredSums& s = w.sums;
    const std::uint64_t n = w.period;
    const double dn = static_cast<double>(n);
    const double sum_x = w.sum_x;
    const double x_den = w.x_denominator;
    const LineConsts consts{dn, sum_x, x_den, static_cast<double>(cap - 1)};
    double k = s.reference, s1 = s.s1, s2 = s.s2, sum_id = w.sum_id, last = s.last, e2 = s.e2;
    bool ref_set = s.reference_set, lost = s.lost;
    std::uint32_t early = s.early_recentres;
    std::uint64_t since = s.updates_since_recentre, nonzero = s.nonzero_terms,
                  huge = s.huge_terms, run = s.run;
    const auto store = [&] {
        s.reference = k;
        s.reference_set = ref_set;
        s.s1 = s1;
        s.s2 = s2;
        s.updates_since_recentre = since;
        s.nonzero_terms = nonzero;
        s.huge_terms = huge;
        s.last = last;
        s.run = run;
        s.e2 = e2;
        s.early_recentres = early;
        s.lost = lost;
        w.sum_id = sum_id;
        ring.set_indices(head, len);
    };
    const auto load = [&] {
        k = s.reference;
        s1 = s.s1;
        s2 = s.s2;
        nonzero = s.nonzero_terms;
        since = s.updates_since_recentre;
        sum_id = w.sum_id;
        e2 = s.e2;
        early = s.early_recentres;
        lost = s.lost;
    };
    const double* const xs = x.data();
    double* const os = out.data();
    const std::size_t total = x.size();
    GroupBody body{nullptr, 0};  // chosen at the first group
    std::size_t group = 0;
    std::size_t streak = 0;      // finite inputs of this batch in a row just before t
    std::size_t retry_from = 0;  // a group failed before this input
    std::size_t t = 0;
    while (t < total) {
        // At a refresh bar whose window lies in x: groups while they pass.
        if (since + 1 == n && len == cap && huge == 0 && streak + 1 >= cap &&
            t >= retry_from) {
            if (body.run == nullptr) {
                // The angle's groups answer slopes; their atan is taken below, out
                // of the lanes (a call there would save and restore every vector).
                body = segment_group_body<P == LinRegPoint::angle ? LinRegPoint::slope : P>();
                group = body.lanes * cap;
            }
            std::size_t e = t;
            SegmentEnd end{};
            while (total - e >= group) {
                const double run_before = run < n ? static_cast<double>(run) : dn;
                const GroupRun r =
                    body.run(xs, os, e, cap, (total - e) / group, run_before, consts);
                const bool last_passed = r.last == GroupCheck::pass;
                const std::size_t passed = last_passed ? r.done : r.done - 1;
                if (passed != 0) {
                    e += passed * group;
                    end = last_passed ? r.end_last : r.end_before;
                }
                if (last_passed) continue;
                // The guard acts in the group, or an input is past the bound:
                // the one-input steps run it (its answers are written again
                // below).
                retry_from = r.last == GroupCheck::guard
                                 ? e + group
                                 : first_unbounded(xs, e, e + group) + 1;
                break;
            }
            if (e != t) {
                count_runs(xs, t, e, run, last);
                if constexpr (P == LinRegPoint::angle)
                    for (std::size_t j = t; j < e; ++j) os[j] = final_answer<P>(os[j]);
                // The state the last segment leaves: its sums, its window in the
                // ring where the one-input steps would have put it, its counts.
                const std::size_t done = e - t;
                k = end.k;
                s1 = end.s1;
                sum_id = end.sum_id;
                head = (head + done % cap) % cap;
                const double* win = xs + e - cap;
                const std::size_t first_run = cap - head;
                std::memcpy(buf + head, win, first_run * sizeof(double));
                std::memcpy(buf, win + first_run, head * sizeof(double));
                // Its refresh restarted the lap and cleared the estimate; the
                // guard stayed quiet since.
                if (end.has_s2) {
                    s2 = end.s2;
                    e2 = end.e2;
                } else {
                    segment_end_s2(xs + e - cap, cap, k, s2, e2);
                }
                early = 0;
                lost = false;
                std::uint64_t nz = 0;
                for (std::size_t h = 0; h < cap; ++h) nz += win[h] != k;
                nonzero = nz;
                since = n - 1;
                streak += done;
                t = e;
                continue;
            }
            if (retry_from <= t) retry_from = t + group;  // too few inputs left
        }
        const double v = xs[t];
        if (!std::isfinite(v)) {
            os[t] = MISSING;
            streak = 0;
            ++t;
            continue;
        }
        ++streak;
        // The new value's position: the oldest leaves a full window first.
        const std::size_t i = len == cap ? cap - 1 : len;
        double v_old = 0.0;
        if (ring_push_local(buf, cap, head, len, v, v_old)) {
            const double d_old = v_old - k;
            sum_id = d_old + (sum_id - s1);
            s1 = s1 - d_old;
            s2 = s2 - d_old * d_old;
            e2 = e2 + d_old * d_old;
            if (d_old != 0.0) nonzero -= 1;
            if (huge_value<2>(v_old)) huge -= 1;
        }
        if (!ref_set) {
            k = v;
            ref_set = true;
        }
        const double d = v - k;
        s1 = s1 + d;
        s2 = s2 + d * d;
        e2 = e2 + d * d;
        if (d != 0.0) nonzero += 1;
        if (huge_value<2>(v)) huge += 1;
        detail::count_run(run, last, v);
        if (nonzero == 0) {
            s1 = 0.0;
            s2 = 0.0;
            e2 = 0.0;
            lost = false;
        }
        sum_id = sum_id + static_cast<double>(i) * d;
        if (nonzero == 0) sum_id = 0.0;
        since += 1;
        if (since == n) {
            store();
            linreg_refresh(w, true);
            load();
        } else if (run == n ||
                   (huge == 0 && !(std::isfinite(k) && std::isfinite(s1) &&
                                   std::isfinite(s2) && std::isfinite(sum_id)))) {
            store();
            linreg_refresh(w, false);
            load();
        } else if (huge == 0 && !lost) {
            // recentre_early<2> on the locals.
            const double count = static_cast<double>(len);
            const PrecisionScale scale(count);
            if (e2 * scale.g2 > spread_measure(s1, s2, count) && e2 > scale.least) [[unlikely]] {
                if (early < EARLY_RECENTRE_BUDGET) {
                    early += 1;
                    store();
                    linreg_refresh(w, false);
                    load();
                } else {
                    lost = true;
                }
            }
        }
        if (len != cap || lost) {
            os[t] = MISSING;
        } else {
            os[t] = final_answer<P>(line_answer<P>(k, s1, sum_id, dn, sum_x, x_den));
        }
        ++t;
    }
    store();
}

}  // namespace

void linreg_batch(LinRegWindow& w, LinRegPoint point, std::span<const double> x,
                  std::span<double> out) {
    switch (point) {
        case LinRegPoint::end: return linreg_run<LinRegPoint::end>(w, x, out);
        case LinRegPoint::forecast: return linreg_run<LinRegPoint::forecast>(w, x, out);
        case LinRegPoint::start: return linreg_run<LinRegPoint::start>(w, x, out);
        case LinRegPoint::slope: return linreg_run<LinRegPoint::slope>(w, x, out);
        case LinRegPoint::angle: return linreg_run<LinRegPoint::angle>(w, x, out);
    }
}

}  // namespace tavelo
