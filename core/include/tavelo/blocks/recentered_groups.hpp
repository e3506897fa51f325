// The stretch batches' loop (recentered_stretches.hpp) over wider groups:
// L = U W stretches side by side in U vectors of W doubles (W = 4 in the
// functions compiled for AVX2, 2 elsewhere), each lane with the operations of
// recentered_push (recentered_pair_push) in their order, so every lane has
// the bits of the one-at-a-time steps.
//
// A group's inputs are first copied into rows: row s holds the input s of
// the stretch before the group's first, then input s of each of the group's
// stretches. A lane's own input at row s is then the vector from column 1 on,
// and the input leaving its window (the same input of the stretch before) the
// vector from column 0 on. Three passes over the rows: the stretches' sums
// (for the means), the re-centring sums about the means (which end each
// stretch and start the next), then the rolled sums of rows 0 .. n - 2 from
// the starts, each row's sums handed to the caller's emit(i0, sums) (lane w
// the step of input i0 + w n) and row n - 1 the re-centring's.
//
// Nothing is checked per input. The runs of equal inputs are counted in the
// lanes, without a branch, in the pass that sums the means (count_runs); the
// flat windows they make are stepped in the lanes by selections (flat_lanes:
// the re-centring where a run first covers the window, a flat last window
// about its last input), with the guard's own estimates checked at each step
// of a group that holds one. What a stretch must meet is checked once per
// stretch, afterwards, on the sums the stretch left:
// - every input finite and not huge (huge_value): a non-finite input makes the
//   stretch's mean non-finite; one beyond huge_limit / 5 in magnitude leaves
//   either the mean beyond a tenth of the limit or the re-centred squares
//   beyond the square of that tenth (their sum is at least each square, give
//   or take the rounding of a few parts in 1e9), and the stretch fails on
//   either (inputs within the limit may fail too; they step one at a time);
// - where it holds a flat window, no firing of the guard;
// - the sums finite, as there.
// A group stops the run at its first failing stretch: the stretches before
// it passed (their outputs written); later ones may have been written too.
#pragma once

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/blocks/recentered_stretches.hpp"
#include "tavelo/blocks/recentered_sums.hpp"

namespace tavelo {

namespace detail {

// Rows held at a time: a group of period up to this many fills its rows once.
inline constexpr std::size_t GROUP_ROWS = 64;

template <class V>
[[gnu::always_inline]] inline V wide_load(const double* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline void wide_store(double* p, const V& v) {
    std::memcpy(p, &v, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline V wide_splat(double d) {
    V v;
    for (std::size_t w = 0; w < sizeof(V) / sizeof(double); ++w) v[w] = d;
    return v;
}

// {before[W - 1], v[0], .., v[W - 2]}: each lane the value of the lane
// before it, lane 0 the last lane of `before`.
template <class V>
[[gnu::always_inline]] inline V wide_shift_in(const V& v, const V& before) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    using M = decltype(V{} < V{});
    if constexpr (W == 2) {
        return __builtin_shuffle(v, before, M{3, 0});
    } else {
        static_assert(W == 4);
        return __builtin_shuffle(v, before, M{7, 0, 1, 2});
    }
}

// The sums that start each of the group's stretches: lane j's the
// re-centring of the stretch before it (lane j - 1's, for lane 0 `carry`).
template <class V, std::size_t U, class Lanes>
[[gnu::always_inline]] inline void starts_of(const Lanes (&e)[U], const Lanes& carry,
                                             Lanes (&r)[U]) {
#pragma GCC unroll 4
    for (std::size_t u = 0; u < U; ++u) {
        const Lanes& before = u == 0 ? carry : e[u - 1];
        if constexpr (requires { e[u].ku; }) {
            r[u].ku = wide_shift_in(e[u].ku, before.ku);
            r[u].kv = wide_shift_in(e[u].kv, before.kv);
            r[u].su = wide_shift_in(e[u].su, before.su);
            r[u].sv = wide_shift_in(e[u].sv, before.sv);
            r[u].suu = wide_shift_in(e[u].suu, before.suu);
            r[u].svv = wide_shift_in(e[u].svv, before.svv);
            r[u].suv = wide_shift_in(e[u].suv, before.suv);
        } else {
            r[u].k = wide_shift_in(e[u].k, before.k);
            r[u].s1 = wide_shift_in(e[u].s1, before.s1);
            r[u].s2 = wide_shift_in(e[u].s2, before.s2);
            r[u].s3 = wide_shift_in(e[u].s3, before.s3);
            r[u].s4 = wide_shift_in(e[u].s4, before.s4);
        }
    }
}

// The lane masks of a vector of doubles (all-ones where set).
template <class V>
using WideMask = decltype(V{} < V{});

// The runs of equal inputs in each lane's stretch, counted in the pass that
// loads its rows (equality the ordered ==, so a NaN equals nothing), in
// integer lanes (one cycle a step): `end` the run at the input last counted
// (from the stretch's first input on), `lead` how many of the stretch's first
// inputs equal the one before them, `open` set while every input counted so
// far did, `prev` the input last counted.
template <class V>
struct RunLanes {
    WideMask<V> end, lead, open;
    V prev;
};

// v where m is set, +0.0 elsewhere (each lane).
template <class V>
[[gnu::always_inline]] inline V wide_keep(const WideMask<V>& m, const V& v) {
    return reinterpret_cast<V>(m & reinterpret_cast<WideMask<V>>(v));
}

// a where m is set, b elsewhere (each lane).
template <class V>
[[gnu::always_inline]] inline V wide_select(const WideMask<V>& m, const V& a, const V& b) {
    using M = WideMask<V>;
    return reinterpret_cast<V>((m & reinterpret_cast<M>(a)) | (~m & reinterpret_cast<M>(b)));
}

// Before a stretch's first input, `before` the input before it.
template <class V>
[[gnu::always_inline]] inline RunLanes<V> runs_before(const V& before) {
    const WideMask<V> none{};
    return {none, none, ~none, before};
}

// v the next input of each lane's stretch.
template <class V>
[[gnu::always_inline]] inline void count_runs(RunLanes<V>& r, const V& v) {
    const WideMask<V> eq = v == r.prev;
    r.end = (r.end & eq) + 1;
    r.open = r.open & eq;
    r.lead = r.lead - r.open;
    r.prev = v;
}

// The run of equal inputs that ends at x[p - 1], counted from x[p - n] on (the
// `end` of a stretch x[p - n .. p)).
inline std::int64_t run_ending_before(const double* x, std::size_t p, std::size_t n) {
    std::int64_t run = 1;
    for (std::size_t i = p - n + 1; i < p; ++i) run = x[i] == x[i - 1] ? run + 1 : 1;
    return run;
}

// What a lane's runs (`end` and `lead` of its stretch, `before` the `end` of
// the stretch before it, each of n inputs) make of its windows:
// - flat: a flat window (n equal inputs) ends in the stretch, that is, a run
//   counted from the stretch before's first input reaches n in it: either the
//   stretch's own inputs are equal (end == n) or the run across the seam does
//   (lead > 0 and lead + before >= n); no run ending inside it is longer than
//   the inputs before it there;
// - flat_end: the stretch's own window, which its last step re-centres, is
//   flat (K that input, every sum +0.0);
// - reset: the row of the step whose run first reaches n, where the steps
//   re-centre a flat window at once (recentered_push): only the run across
//   the seam can, at row n - 1 - before where that run was shorter than n
//   before the stretch; -1 where no step does.
template <class V>
struct FlatLanes {
    WideMask<V> flat, flat_end;
    V reset;
};

// The counts k (0 <= k < 2^52) of the lanes as doubles, exactly: k in the
// low bits of 2^52, less 2^52 (no lane-by-lane conversion of 64-bit integers
// where the processor has none).
template <class V>
[[gnu::always_inline]] inline V wide_count(const WideMask<V>& k) {
    return reinterpret_cast<V>(k | std::int64_t{0x4330000000000000}) - wide_splat<V>(0x1p52);
}

template <class V>
[[gnu::always_inline]] inline FlatLanes<V> flat_lanes(const WideMask<V>& end_runs,
                                                      const WideMask<V>& lead_runs,
                                                      const WideMask<V>& before_runs,
                                                      const V& dn) {
    const V zero = wide_splat<V>(0.0);
    const V end = wide_count<V>(end_runs);
    const V lead = wide_count<V>(lead_runs);
    const V before = wide_count<V>(before_runs);
    const WideMask<V> flat_end = end == dn;
    const WideMask<V> flat = flat_end | ((lead > zero) & (lead + before >= dn));
    const WideMask<V> resets = (before < dn) & (lead >= dn - before);
    return {flat, flat_end,
            wide_select(resets, (dn - wide_splat<V>(1.0)) - before, wide_splat<V>(-1.0))};
}

// Whether any lane of m is set.
template <class M>
[[gnu::always_inline]] inline bool any_lane(const M& m) {
    for (std::size_t w = 0; w < sizeof(M) / sizeof(std::int64_t); ++w)
        if (m[w] != 0) return true;
    return false;
}

// The lane masks of the checks of the stretches on the sums they leave (e
// their re-centrings, r their last rolled sums): all-ones where a stretch
// passes.

template <class V>
[[gnu::always_inline]] inline WideMask<V> wide_within(const V& v, double limit) {
    using M = WideMask<V>;
    return reinterpret_cast<V>(reinterpret_cast<M>(v) & std::int64_t{0x7fffffffffffffff}) <= limit;
}

template <int P, class V>
[[gnu::always_inline]] inline WideMask<V> stretch_sums_ok(const MomentLanes<V>& e,
                                                          const MomentLanes<V>& r) {
    constexpr double k_limit = huge_limit<P> / 10.0;
    return wide_within(e.k, k_limit) & (e.s2 <= k_limit * k_limit) & wide_within(e.s1, DBL_MAX) &
           wide_within(e.s3, DBL_MAX) & wide_within(e.s4, DBL_MAX) & wide_within(r.k, DBL_MAX) &
           wide_within(r.s1, DBL_MAX) & wide_within(r.s2, DBL_MAX) & wide_within(r.s3, DBL_MAX) &
           wide_within(r.s4, DBL_MAX);
}

template <class V>
[[gnu::always_inline]] inline WideMask<V> stretch_sums_ok(const PairLanes<V>& e,
                                                          const PairLanes<V>& r) {
    constexpr double k_limit = huge_limit<2> / 10.0;
    constexpr double q_limit = k_limit * k_limit;
    return wide_within(e.ku, k_limit) & wide_within(e.kv, k_limit) & (e.suu <= q_limit) &
           (e.svv <= q_limit) & wide_within(e.su, DBL_MAX) & wide_within(e.sv, DBL_MAX) &
           wide_within(e.suv, DBL_MAX) & wide_within(r.ku, DBL_MAX) & wide_within(r.kv, DBL_MAX) &
           wide_within(r.su, DBL_MAX) & wide_within(r.sv, DBL_MAX) & wide_within(r.suu, DBL_MAX) &
           wide_within(r.svv, DBL_MAX) & wide_within(r.suv, DBL_MAX);
}

// The first of the group's L stretches that fails its checks (ok[j] zero), or L.
template <std::size_t L>
inline std::size_t first_failing_stretch(const std::int64_t (&ok)[L]) {
    for (std::size_t j = 0; j < L; ++j)
        if (ok[j] == 0) return j;
    return L;
}

// redo_loud for the first `passed` of a group's L stretches (stretch j from
// input t + j n): quiet[j] zero where the guard fires. redo(m, starts, sums)
// also takes the sums each stretch started from (lane j of starts, U vectors
// of W lanes).
template <std::size_t L, class V, std::size_t U, class Lanes, class Redo>
inline void redo_loud_stretches(const std::int64_t (&quiet)[L], std::size_t passed, std::size_t t,
                                std::size_t n, const Lanes (&starts)[U], Redo&& redo) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    static_assert(L <= 4);
    using Sums = std::conditional_t<requires { starts[0].ku; }, PairLanes<double>,
                                    MomentLanes<double>>;
    std::size_t at[L];
    Sums from[L];
    std::size_t m = 0;
    for (std::size_t j = 0; j < passed; ++j) {
        if (quiet[j] != 0) [[likely]]
            continue;
        const Lanes& st = starts[j / W];
        const std::size_t w = j % W;
        at[m] = t + j * n;
        if constexpr (requires { st.ku; })
            from[m] = PairLanes<double>{st.ku[w], st.kv[w], st.su[w], st.sv[w], st.suu[w],
                                        st.svv[w], st.suv[w]};
        else
            from[m] = MomentLanes<double>{st.k[w], st.s1[w], st.s2[w], st.s3[w], st.s4[w]};
        ++m;
    }
    if (m != 0) [[unlikely]]
        redo(m, at, from);
}

// The group's rows s0 .. s1 - 1 of column c into r (L + 1 values a row): the
// input s - n, then t + j n + s for the lanes j.
template <std::size_t L>
[[gnu::always_inline]] inline void fill_group_rows(const double* c, std::size_t t, std::size_t n,
                                                   std::size_t s0, std::size_t s1, double* r) {
    for (std::size_t s = s0; s < s1; ++s, r += L + 1) {
        r[0] = c[t + s - n];
#pragma GCC unroll 16
        for (std::size_t j = 0; j < L; ++j) r[1 + j] = c[t + j * n + s];
    }
}

// f(s, rows...) for the rows s = 0 .. end - 1 of each column, the rows filled
// a chunk at a time unless `filled` (every row already there).
template <std::size_t L, std::size_t C, class F>
[[gnu::always_inline]] inline void over_group_rows(const double* const (&cols)[C],
                                                   double (&rows)[C][GROUP_ROWS * (L + 1)],
                                                   std::size_t t, std::size_t n, std::size_t end,
                                                   bool filled, F&& f) {
    for (std::size_t s0 = 0; s0 < end; s0 += GROUP_ROWS) {
        const std::size_t s1 = std::min(end, s0 + GROUP_ROWS);
        if (!filled)
            for (std::size_t c = 0; c < C; ++c) fill_group_rows<L>(cols[c], t, n, s0, s1, rows[c]);
        for (std::size_t s = s0; s < s1; ++s) f(s, (s - s0) * (L + 1));
    }
}

// Whether any lane of a mask is set.
template <class M>
[[gnu::always_inline]] inline bool wide_any(const M& m) {
    std::int64_t any = 0;
#pragma GCC unroll 4
    for (std::size_t w = 0; w < sizeof(M) / sizeof(std::int64_t); ++w) any |= m[w];
    return any != 0;
}

// The rounding estimates of recentered_push in each lane (e2, and e3 with
// P == 3 or e4 with P == 4), counted from the stretch's start.
template <class V>
struct LaneEstimates {
    V e2, e3, e4;
};

// count_rounding of the offset d (dd = d * d) in each lane.
template <int P, class V>
[[gnu::always_inline]] inline void count_lane_rounding(LaneEstimates<V>& r, const V& d,
                                                       const V& dd) {
    using M = WideMask<V>;
    r.e2 = r.e2 + dd;
    if constexpr (P == 3)
        r.e3 = r.e3 + reinterpret_cast<V>(reinterpret_cast<M>(dd * d) &
                                          std::int64_t{0x7fffffffffffffff});
    if constexpr (P == 4) r.e4 = r.e4 + dd * dd;
}

// precision_lost in each lane (dn the window's length, scale its
// PrecisionScale).
template <int P, class V>
[[gnu::always_inline]] inline WideMask<V> wide_precision_lost(const MomentLanes<V>& s,
                                                              const LaneEstimates<V>& r,
                                                              const V& dn,
                                                              const PrecisionScale& scale) {
    const V q = s.s2 * dn - s.s1 * s.s1;
    const V least = wide_splat<V>(scale.least);
    WideMask<V> lost = (r.e2 * scale.g2 > q) & (r.e2 > least);
    if constexpr (P == 3) {
        // q * min(q, 1) is at most q * sqrt(q) as rounded (the root of q is at
        // least min(q, 1), and rounding keeps the order), so a lane whose
        // estimate clears it clears the test itself: the roots are taken only
        // when some lane's does not. (A negative or NaN q fails both tests.)
        const V e3 = r.e3 * scale.g3;
        const WideMask<V> may = (e3 > q * wide_min(q, wide_splat<V>(1.0))) & (r.e3 > least);
        if (wide_any(may)) [[unlikely]]
            lost = lost | ((e3 > q * wide_root(q)) & (r.e3 > least));
    }
    if constexpr (P == 4) lost = lost | ((r.e4 * scale.g4 > q * q) & (r.e4 > least));
    return lost;
}

// Lane w: p[w n].
template <class V>
[[gnu::always_inline]] inline V column_lanes(const double* p, std::size_t n) {
    V v;
#pragma GCC unroll 4
    for (std::size_t w = 0; w < sizeof(V) / sizeof(double); ++w) v[w] = p[w * n];
    return v;
}

// emit(i0, sums) for a row of a group's steps, or emit(i0, sums, v) where
// emit takes the lanes' inputs too (lane w of v the input i0 + w n).
template <class Emit, class Sums, class V>
[[gnu::always_inline]] inline void emit_row(Emit& emit, std::size_t i0, const Sums& sums,
                                            const V& v) {
    if constexpr (std::is_invocable_v<Emit&, std::size_t, const Sums&, const V&>)
        emit(i0, sums, v);
    else
        emit(i0, sums);
}

// Up to `groups` groups of L = U W stretches of x from input p on, right after
// a re-centring (window full, nothing huge held), x[p - n .. p) the window,
// `carry` its sums (in lane 0 of a MomentLanes<double>): emit(i0, sums) for
// each step (lane w the input i0 + w n). Answers how many stretches passed;
// where every group passed, `carry` then holds the sums the last one leaves.
//
// Where a group's lanes hold a flat window or the guard's proof (series_quiet)
// leaves a stretch open, the group's steps follow recentered_push further:
// a stretch's own flat window re-centres about its last input (every offset,
// so every sum, +0.0); at the step whose run of equal inputs first reaches n
// (flat_lanes) K becomes that input and every sum +0.0, as its re-centring
// leaves them (the inputs leaving the window from there to the stretch's end
// are all K, so the rolled sums go on as the steps' do); and the guard's own
// estimates are counted beside the sums and checked at every step. A stretch
// where the guard fires is stepped again (redo) unless it holds a flat
// window: that one fails.
template <int P, class V, std::size_t U, class Emit, class Redo>
[[gnu::always_inline]] inline std::size_t recentered_groups(const double* x, std::size_t p,
                                                            std::size_t groups, std::size_t n,
                                                            MomentLanes<double>& carry,
                                                            Emit&& emit, Redo&& redo) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    constexpr std::size_t L = U * W;
    const V dn = wide_splat<V>(static_cast<double>(n));
    const V zero = wide_splat<V>(0.0);
    alignas(32) double rows[1][GROUP_ROWS * (L + 1)];
    const double* const cols[1] = {x};
    const bool filled = n <= GROUP_ROWS;
    const std::size_t half = back_half(n), front = n - half;
    const double nd = static_cast<double>(n);
    const PrecisionScale scale(nd);
    // The spread floor of the back of the window the group's first stretch
    // starts from (series_quiet), in every lane.
    V floor_before = wide_splat<V>(column_spread_floor(x + (p - half), half, n));
    // The run of equal inputs that ends the window the group's first stretch
    // starts from, in every lane.
    WideMask<V> end_before = run_ending_before(x, p, n) + WideMask<V>{};
    // The sums that start the group's first stretch, in every lane.
    MomentLanes<V> first{wide_splat<V>(carry.k), wide_splat<V>(carry.s1), wide_splat<V>(carry.s2),
                         wide_splat<V>(carry.s3), wide_splat<V>(carry.s4)};
    std::size_t done = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t t = p + g * L * n;
        if (filled) fill_group_rows<L>(x, t, n, 0, n, rows[0]);
        // The means, and the runs of equal inputs.
        V m[U];
        RunLanes<V> runs[U];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < U; ++u) {
            m[u] = zero;
            V before;
#pragma GCC unroll 4
            for (std::size_t w = 0; w < W; ++w) before[w] = x[t + (u * W + w) * n - 1];
            runs[u] = runs_before(before);
        }
        over_group_rows<L>(cols, rows, t, n, n, filled, [&](std::size_t, std::size_t at) {
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u) {
                const V v = wide_load<V>(rows[0] + at + 1 + u * W);
                m[u] = m[u] + v;
                count_runs(runs[u], v);
            }
        });
        FlatLanes<V> flat[U];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < U; ++u)
            flat[u] = flat_lanes(runs[u].end, runs[u].lead,
                                 wide_shift_in(runs[u].end, u == 0 ? end_before : runs[u - 1].end),
                                 dn);
        // The re-centring sums about them (about the last input where the
        // stretch's own window is flat).
        MomentLanes<V> e[U];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < U; ++u) {
            e[u].k = wide_select(flat[u].flat_end, runs[u].prev, m[u] / dn);
            e[u].s1 = e[u].s2 = e[u].s3 = e[u].s4 = zero;
        }
        // f: s1 and s2 after the first `front` offsets.
        V f1[U] = {}, f2[U] = {};  // set at row `front`, which the pass always reaches
        over_group_rows<L>(cols, rows, t, n, n, filled, [&](std::size_t s, std::size_t at) {
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u) {
                if (s == front) {
                    f1[u] = e[u].s1;
                    f2[u] = e[u].s2;
                }
                const V d = wide_load<V>(rows[0] + at + 1 + u * W) - e[u].k;
                e[u].s1 = e[u].s1 + d;
                e[u].s2 = e[u].s2 + d * d;
                if constexpr (P >= 3) e[u].s3 = e[u].s3 + (d * d) * d;
                if constexpr (P >= 4) e[u].s4 = e[u].s4 + (d * d) * (d * d);
            }
        });
        // The sums each stretch starts from, and the guard's proof.
        MomentLanes<V> starts[U];
        starts_of<V, U>(e, first, starts);
        std::int64_t ok[L], quiet[L];
        bool exact = false;
        {
            V back[U];
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u)
                back[u] = spread_floor(e[u].s1 - f1[u], e[u].s2 - f2[u],
                                       static_cast<double>(half), e[u].s2, nd);
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u) {
                const V floor = wide_min(
                    spread_floor(f1[u], f2[u], static_cast<double>(front), e[u].s2, nd),
                    wide_shift_in(back[u], u == 0 ? floor_before : back[u - 1]));
                const WideMask<V> q = series_quiet<P>(starts[u].k, starts[u].s2, starts[u].s4,
                                                      e[u].k, e[u].s2, e[u].s4, floor, nd);
                std::memcpy(quiet + u * W, &q, sizeof q);
                exact = exact || any_lane(~q | flat[u].flat);
            }
            floor_before = wide_splat<V>(back[U - 1][W - 1]);
        }
        // The steps: recentered_remove(old) then recentered_add(v).
        MomentLanes<V> r[U];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < U; ++u) r[u] = starts[u];
        const auto steps = [&]<bool Exact>() {
            LaneEstimates<V> est[U];
            WideMask<V> fired[U];
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u) {
                est[u] = {zero, zero, zero};
                fired[u] = zero != zero;
            }
            over_group_rows<L>(cols, rows, t, n, n - 1, filled, [&](std::size_t s, std::size_t at) {
                const V row = wide_splat<V>(static_cast<double>(s));
#pragma GCC unroll 4
                for (std::size_t u = 0; u < U; ++u) {
                    const V d = wide_load<V>(rows[0] + at + u * W) - r[u].k;
                    r[u].s1 = r[u].s1 - d;
                    r[u].s2 = r[u].s2 - d * d;
                    if constexpr (P >= 3) r[u].s3 = r[u].s3 - (d * d) * d;
                    if constexpr (P >= 4) r[u].s4 = r[u].s4 - (d * d) * (d * d);
                    const V v = wide_load<V>(rows[0] + at + 1 + u * W);
                    const V a = v - r[u].k;
                    r[u].s1 = r[u].s1 + a;
                    r[u].s2 = r[u].s2 + a * a;
                    if constexpr (P >= 3) r[u].s3 = r[u].s3 + (a * a) * a;
                    if constexpr (P >= 4) r[u].s4 = r[u].s4 + (a * a) * (a * a);
                    if constexpr (Exact) {
                        count_lane_rounding<P>(est[u], d, d * d);
                        count_lane_rounding<P>(est[u], a, a * a);
                        const WideMask<V> reset = row == flat[u].reset;
                        const WideMask<V> keep = ~reset;
                        r[u].k = wide_select(reset, v, r[u].k);
                        r[u].s1 = wide_keep(keep, r[u].s1);
                        r[u].s2 = wide_keep(keep, r[u].s2);
                        if constexpr (P >= 3) r[u].s3 = wide_keep(keep, r[u].s3);
                        if constexpr (P >= 4) r[u].s4 = wide_keep(keep, r[u].s4);
                        est[u].e2 = wide_keep(keep, est[u].e2);
                        if constexpr (P == 3) est[u].e3 = wide_keep(keep, est[u].e3);
                        if constexpr (P == 4) est[u].e4 = wide_keep(keep, est[u].e4);
                        fired[u] = fired[u] | wide_precision_lost<P>(r[u], est[u], dn, scale);
                    }
                    emit_row(emit, t + u * W * n + s, static_cast<const MomentLanes<V>&>(r[u]), v);
                }
            });
            if constexpr (Exact) {
                // The guard decided at every step: stretches where it stays
                // quiet need no second look.
#pragma GCC unroll 4
                for (std::size_t u = 0; u < U; ++u) {
                    const WideMask<V> q = ~fired[u];
                    std::memcpy(quiet + u * W, &q, sizeof q);
                }
            }
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u) {
                WideMask<V> pass = stretch_sums_ok<P>(e[u], r[u]);
                if constexpr (Exact) pass = pass & ~(fired[u] & flat[u].flat);
                std::memcpy(ok + u * W, &pass, sizeof pass);
            }
        };
        if (exact) [[unlikely]]
            steps.template operator()<true>();
        else
            steps.template operator()<false>();
#pragma GCC unroll 4
        for (std::size_t u = 0; u < U; ++u) {
            const std::size_t i0 = t + u * W * n + n - 1;
            emit_row(emit, i0, static_cast<const MomentLanes<V>&>(e[u]), column_lanes<V>(x + i0, n));
        }
        const std::size_t bad = first_failing_stretch<L>(ok);
        redo_loud_stretches<L, V>(quiet, bad, t, n, starts, redo);
        if (bad != L) return done + bad;
        done += L;
        end_before = runs[U - 1].end[W - 1] + WideMask<V>{};
        const MomentLanes<V>& last = e[U - 1];
        first = {wide_splat<V>(last.k[W - 1]), wide_splat<V>(last.s1[W - 1]),
                 wide_splat<V>(last.s2[W - 1]), wide_splat<V>(last.s3[W - 1]),
                 wide_splat<V>(last.s4[W - 1])};
    }
    carry = {first.k[0], first.s1[0], first.s2[0], first.s3[0], first.s4[0]};
    return done;
}

// The re-centrings of the lanes' steps where a series first reaches a flat
// window (`rows` the row of each lane's such step, flat_lanes' reset, -1
// where none; the series u where U_FLAT, else v): in `to`, the sums
// recentered_pair_refresh leaves over the window ending there (lane j0 + w's
// stretch from input t + (j0 + w) n). The flat series is taken about its
// newest value, each offset +0.0, so its sums and the product sum are +0.0
// (0.0 plus +-0.0 terms); the other is summed as there (about its newest
// value too where it is flat, else about its mean), oldest first.
template <bool U_FLAT, class V, std::size_t L>
[[gnu::noinline]] inline void pair_refreshes_at(const double* xu, const double* xv,
                                                std::size_t t, std::size_t n, std::size_t j0,
                                                const V& rows, PairLanes<double> (&to)[L]) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    for (std::size_t w = 0; w < W; ++w) {
        if (rows[w] < 0.0) continue;
        const std::size_t i = t + (j0 + w) * n + static_cast<std::size_t>(rows[w]);
        const double* const flat = (U_FLAT ? xu : xv) + (i + 1 - n);
        const double* const other = (U_FLAT ? xv : xu) + (i + 1 - n);
        double sum = 0.0;
        bool same = true;
        for (std::size_t k = 0; k < n; ++k) {
            sum = sum + other[k];
            same = same & (other[k] == other[0]);
        }
        const double ko = same ? other[n - 1] : sum / static_cast<double>(n);
        double a = 0.0, aa = 0.0;
        for (std::size_t k = 0; k < n; ++k) {
            const double d = other[k] - ko;
            a = a + d;
            aa = aa + d * d;
        }
        const double kf = flat[n - 1];
        if constexpr (U_FLAT)
            to[j0 + w] = {kf, ko, 0.0, a, 0.0, aa, 0.0};
        else
            to[j0 + w] = {ko, kf, a, 0.0, aa, 0.0, 0.0};
    }
}

// recentered_groups for the pair sums: the flat windows of each series as
// there, the re-centring where either first reaches one re-summing the other
// series' window (pair_refreshes_at), at each of the two steps where u and v
// reach theirs at different ones.
template <class V, std::size_t U, class Emit, class Redo>
[[gnu::always_inline]] inline std::size_t recentered_pair_groups(
    const double* xu, const double* xv, std::size_t p, std::size_t groups, std::size_t n,
    PairLanes<double>& carry, Emit&& emit, Redo&& redo) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    constexpr std::size_t L = U * W;
    const V dn = wide_splat<V>(static_cast<double>(n));
    const V zero = wide_splat<V>(0.0);
    alignas(32) double rows[2][GROUP_ROWS * (L + 1)];
    const double* const cols[2] = {xu, xv};
    const bool filled = n <= GROUP_ROWS;
    // The sums that start the group's first stretch, in every lane.
    PairLanes<V> first{wide_splat<V>(carry.ku),  wide_splat<V>(carry.kv),  wide_splat<V>(carry.su),
                       wide_splat<V>(carry.sv),  wide_splat<V>(carry.suu), wide_splat<V>(carry.svv),
                       wide_splat<V>(carry.suv)};
    const double* ru = rows[0];
    const double* rv = rows[1];
    const std::size_t half = back_half(n), front = n - half;
    const double nd = static_cast<double>(n);
    const PrecisionScale scale(nd);
    const V least = wide_splat<V>(scale.least);
    // The spread floors of the back of the window the group's first stretch
    // starts from (series_quiet), of u and of v, in every lane.
    V before_u = wide_splat<V>(column_spread_floor(xu + (p - half), half, n));
    V before_v = wide_splat<V>(column_spread_floor(xv + (p - half), half, n));
    // The runs of equal values that end that window, of u and of v.
    WideMask<V> end_u = run_ending_before(xu, p, n) + WideMask<V>{};
    WideMask<V> end_v = run_ending_before(xv, p, n) + WideMask<V>{};
    std::size_t done = 0;
    for (std::size_t g = 0; g < groups; ++g) {
        const std::size_t t = p + g * L * n;
        if (filled) {
            fill_group_rows<L>(xu, t, n, 0, n, rows[0]);
            fill_group_rows<L>(xv, t, n, 0, n, rows[1]);
        }
        V mu[U], mv[U];
        RunLanes<V> run_u[U], run_v[U];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < U; ++u) {
            mu[u] = mv[u] = zero;
            V bu, bv;
#pragma GCC unroll 4
            for (std::size_t w = 0; w < W; ++w) {
                bu[w] = xu[t + (u * W + w) * n - 1];
                bv[w] = xv[t + (u * W + w) * n - 1];
            }
            run_u[u] = runs_before(bu);
            run_v[u] = runs_before(bv);
        }
        over_group_rows<L>(cols, rows, t, n, n, filled, [&](std::size_t, std::size_t at) {
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u) {
                const V a = wide_load<V>(ru + at + 1 + u * W);
                const V b = wide_load<V>(rv + at + 1 + u * W);
                mu[u] = mu[u] + a;
                mv[u] = mv[u] + b;
                count_runs(run_u[u], a);
                count_runs(run_v[u], b);
            }
        });
        FlatLanes<V> flat_u[U], flat_v[U];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < U; ++u) {
            flat_u[u] = flat_lanes(run_u[u].end, run_u[u].lead,
                                   wide_shift_in(run_u[u].end, u == 0 ? end_u : run_u[u - 1].end),
                                   dn);
            flat_v[u] = flat_lanes(run_v[u].end, run_v[u].lead,
                                   wide_shift_in(run_v[u].end, u == 0 ? end_v : run_v[u - 1].end),
                                   dn);
        }
        PairLanes<V> e[U];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < U; ++u) {
            e[u].ku = wide_select(flat_u[u].flat_end, run_u[u].prev, mu[u] / dn);
            e[u].kv = wide_select(flat_v[u].flat_end, run_v[u].prev, mv[u] / dn);
            e[u].su = e[u].sv = e[u].suu = e[u].svv = e[u].suv = zero;
        }
        // f: u's and v's s1 and s2 after the first `front` pairs.
        V fu1[U] = {}, fu2[U] = {}, fv1[U] = {}, fv2[U] = {};  // set at row `front`
        over_group_rows<L>(cols, rows, t, n, n, filled, [&](std::size_t s, std::size_t at) {
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u) {
                if (s == front) {
                    fu1[u] = e[u].su;
                    fu2[u] = e[u].suu;
                    fv1[u] = e[u].sv;
                    fv2[u] = e[u].svv;
                }
                const V du = wide_load<V>(ru + at + 1 + u * W) - e[u].ku;
                const V dv = wide_load<V>(rv + at + 1 + u * W) - e[u].kv;
                e[u].su = e[u].su + du;
                e[u].sv = e[u].sv + dv;
                e[u].suu = e[u].suu + du * du;
                e[u].svv = e[u].svv + dv * dv;
                e[u].suv = e[u].suv + du * dv;
            }
        });
        // The sums each stretch starts from, and the guard's proof.
        PairLanes<V> starts[U];
        starts_of<V, U>(e, first, starts);
        std::int64_t ok[L], quiet[L];
        bool exact = false;
        {
            V back_u[U], back_v[U];
            const double dh = static_cast<double>(half), df = static_cast<double>(front);
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u) {
                back_u[u] = spread_floor(e[u].su - fu1[u], e[u].suu - fu2[u], dh, e[u].suu, nd);
                back_v[u] = spread_floor(e[u].sv - fv1[u], e[u].svv - fv2[u], dh, e[u].svv, nd);
            }
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u) {
                const V floor_u =
                    wide_min(spread_floor(fu1[u], fu2[u], df, e[u].suu, nd),
                             wide_shift_in(back_u[u], u == 0 ? before_u : back_u[u - 1]));
                const V floor_v =
                    wide_min(spread_floor(fv1[u], fv2[u], df, e[u].svv, nd),
                             wide_shift_in(back_v[u], u == 0 ? before_v : back_v[u - 1]));
                const WideMask<V> q =
                    series_quiet<2>(starts[u].ku, starts[u].suu, zero, e[u].ku, e[u].suu, zero,
                                    floor_u, nd) &
                    series_quiet<2>(starts[u].kv, starts[u].svv, zero, e[u].kv, e[u].svv, zero,
                                    floor_v, nd);
                std::memcpy(quiet + u * W, &q, sizeof q);
                exact = exact || any_lane(~q | flat_u[u].flat | flat_v[u].flat);
            }
            before_u = wide_splat<V>(back_u[U - 1][W - 1]);
            before_v = wide_splat<V>(back_v[U - 1][W - 1]);
        }
        // recentered_pair_remove(old) then recentered_pair_add(new).
        PairLanes<V> r[U];
#pragma GCC unroll 4
        for (std::size_t u = 0; u < U; ++u) r[u] = starts[u];
        const auto steps = [&]<bool Exact>() {
            // The rows of the lanes' re-centrings of u's flat window and of
            // v's where it comes at another step (-1 where none).
            V reset_u[U], reset_v[U];
            WideMask<V> fired[U];
            V eu[U], ev[U];
            PairLanes<double> to_u[L], to_v[L];
            if constexpr (Exact) {
#pragma GCC unroll 4
                for (std::size_t u = 0; u < U; ++u) {
                    reset_u[u] = flat_u[u].reset;
                    reset_v[u] = wide_select(flat_v[u].reset == reset_u[u],
                                             wide_splat<V>(-1.0), flat_v[u].reset);
                    if (any_lane(reset_u[u] >= zero)) [[unlikely]]
                        pair_refreshes_at<true, V>(xu, xv, t, n, u * W, reset_u[u], to_u);
                    if (any_lane(reset_v[u] >= zero)) [[unlikely]]
                        pair_refreshes_at<false, V>(xu, xv, t, n, u * W, reset_v[u], to_v);
                    fired[u] = zero != zero;
                    eu[u] = ev[u] = zero;
                }
            }
            over_group_rows<L>(cols, rows, t, n, n - 1, filled, [&](std::size_t s, std::size_t at) {
                const V row = wide_splat<V>(static_cast<double>(s));
#pragma GCC unroll 4
                for (std::size_t u = 0; u < U; ++u) {
                    PairLanes<V>& q = r[u];
                    const V du = wide_load<V>(ru + at + u * W) - q.ku;
                    const V dv = wide_load<V>(rv + at + u * W) - q.kv;
                    q.su = q.su - du;
                    q.sv = q.sv - dv;
                    q.suu = q.suu - du * du;
                    q.svv = q.svv - dv * dv;
                    q.suv = q.suv - du * dv;
                    const V fu = wide_load<V>(ru + at + 1 + u * W) - q.ku;
                    const V fv = wide_load<V>(rv + at + 1 + u * W) - q.kv;
                    q.su = q.su + fu;
                    q.sv = q.sv + fv;
                    q.suu = q.suu + fu * fu;
                    q.svv = q.svv + fv * fv;
                    q.suv = q.suv + fu * fv;
                    if constexpr (Exact) {
                        eu[u] = (eu[u] + du * du) + fu * fu;
                        ev[u] = (ev[u] + dv * dv) + fv * fv;
                        const WideMask<V> at_u = row == reset_u[u];
                        const WideMask<V> at_reset = at_u | (row == reset_v[u]);
                        if (any_lane(at_reset)) [[unlikely]] {
#pragma GCC unroll 4
                            for (std::size_t w = 0; w < W; ++w) {
                                if (at_reset[w] == 0) continue;
                                const PairLanes<double>& o =
                                    at_u[w] != 0 ? to_u[u * W + w] : to_v[u * W + w];
                                q.ku[w] = o.ku;
                                q.kv[w] = o.kv;
                                q.su[w] = o.su;
                                q.sv[w] = o.sv;
                                q.suu[w] = o.suu;
                                q.svv[w] = o.svv;
                                q.suv[w] = o.suv;
                                eu[u][w] = 0.0;
                                ev[u][w] = 0.0;
                            }
                        }
                        // (A re-centring's step takes no look at the guard.)
                        fired[u] =
                            fired[u] |
                            (~at_reset &
                             (((eu[u] * scale.g2 > q.suu * dn - q.su * q.su) & (eu[u] > least)) |
                              ((ev[u] * scale.g2 > q.svv * dn - q.sv * q.sv) & (ev[u] > least))));
                    }
                    emit(t + u * W * n + s, static_cast<const PairLanes<V>&>(q));
                }
            });
            if constexpr (Exact) {
#pragma GCC unroll 4
                for (std::size_t u = 0; u < U; ++u) {
                    const WideMask<V> q = ~fired[u];
                    std::memcpy(quiet + u * W, &q, sizeof q);
                }
            }
#pragma GCC unroll 4
            for (std::size_t u = 0; u < U; ++u) {
                WideMask<V> pass = stretch_sums_ok(e[u], r[u]);
                if constexpr (Exact)
                    pass = pass & ~(fired[u] & (flat_u[u].flat | flat_v[u].flat));
                std::memcpy(ok + u * W, &pass, sizeof pass);
            }
        };
        if (exact) [[unlikely]]
            steps.template operator()<true>();
        else
            steps.template operator()<false>();
#pragma GCC unroll 4
        for (std::size_t u = 0; u < U; ++u)
            emit(t + u * W * n + n - 1, static_cast<const PairLanes<V>&>(e[u]));
        const std::size_t bad = first_failing_stretch<L>(ok);
        redo_loud_stretches<L, V>(quiet, bad, t, n, starts, redo);
        if (bad != L) return done + bad;
        done += L;
        end_u = run_u[U - 1].end[W - 1] + WideMask<V>{};
        end_v = run_v[U - 1].end[W - 1] + WideMask<V>{};
        const PairLanes<V>& last = e[U - 1];
        first = {wide_splat<V>(last.ku[W - 1]),  wide_splat<V>(last.kv[W - 1]),
                 wide_splat<V>(last.su[W - 1]),  wide_splat<V>(last.sv[W - 1]),
                 wide_splat<V>(last.suu[W - 1]), wide_splat<V>(last.svv[W - 1]),
                 wide_splat<V>(last.suv[W - 1])};
    }
    carry = {first.ku[0], first.kv[0], first.su[0], first.sv[0], first.suu[0], first.svv[0],
             first.suv[0]};
    return done;
}

}  // namespace detail

// recentered_run_stretches<P> with groups of U W stretches first
// (recentered_groups, their steps to emit_wide(i0, sums)); a run's last
// stretches that fill no group step four at a time (emit2), as there.
template <int P, class V, std::size_t U, class Emit, class EmitWide, class Emit2, class Missing>
[[gnu::always_inline]] inline void recentered_run_groups(RecenteredSums& s,
                                                         FixedRing<double>& ring,
                                                         std::span<const double> x, Emit&& emit,
                                                         EmitWide&& emit_wide, Emit2&& emit2,
                                                         Missing&& missing) {
    constexpr std::size_t L = U * (sizeof(V) / sizeof(double));
    const std::size_t n = ring.capacity();
    detail::recentered_run_with<P>(s, ring, x, emit, emit2, missing,
                                   [&](std::size_t i, std::size_t count, auto&& redo) {
        MomentLanes<double> carry{s.reference, s.s1, s.s2, s.s3, s.s4};
        std::size_t m = detail::recentered_groups<P, V, U>(x.data(), i, count / L, n, carry,
                                                           emit_wide, redo);
        if (m == count / L * L && m < count) {
            RecenteredSums c = s;
            c.reference = carry.k;
            c.s1 = carry.s1;
            c.s2 = carry.s2;
            c.s3 = carry.s3;
            c.s4 = carry.s4;
            m += detail::recentered_stretches<P>(x.data(), i + m * n, count - m, n, c, emit2, redo);
        }
        return m;
    });
}

// recentered_pair_run_stretches with groups of U W stretches first
// (recentered_pair_groups, emit_wide(i0, sums)), the rest four at a time.
template <class V, std::size_t U, class Emit, class EmitWide, class Emit2, class Missing>
[[gnu::always_inline]] inline void recentered_pair_run_groups(
    RecenteredPairSums& s, FixedRing<std::pair<double, double>>& ring, std::span<const double> u,
    std::span<const double> v, Emit&& emit, EmitWide&& emit_wide, Emit2&& emit2,
    Missing&& missing) {
    constexpr std::size_t L = U * (sizeof(V) / sizeof(double));
    const std::size_t n = ring.capacity();
    detail::recentered_pair_run_with(
        s, ring, u, v, emit, emit2, missing, [&](std::size_t i, std::size_t count, auto&& redo) {
            PairLanes<double> carry{s.ku, s.kv, s.su, s.sv, s.suu, s.svv, s.suv};
            std::size_t m = detail::recentered_pair_groups<V, U>(u.data(), v.data(), i,
                                                                 count / L, n, carry, emit_wide,
                                                                 redo);
            if (m == count / L * L && m < count) {
                RecenteredPairSums c = s;
                c.ku = carry.ku;
                c.kv = carry.kv;
                c.su = carry.su;
                c.sv = carry.sv;
                c.suu = carry.suu;
                c.svv = carry.svv;
                c.suv = carry.suv;
                m += detail::recentered_pair_stretches(u.data(), v.data(), i + m * n, count - m,
                                                       n, c, emit2, redo);
            }
            return m;
        });
}

// recentered_variance of each lane of a group's sums (lane_variance at any
// width): m = s1 / n; var = s2 / n - m * m, +0.0 unless it is positive.
template <class V>
[[gnu::always_inline]] inline V wide_variance(const MomentLanes<V>& s, const V& n) {
    const V m = s.s1 / n;
    const V v = s.s2 / n - m * m;
    return reinterpret_cast<V>((v > detail::wide_splat<V>(0.0)) &
                               reinterpret_cast<detail::WideMask<V>>(v));
}

// v where c is not zero, +0.0 where it is (each lane).
template <class V>
[[gnu::always_inline]] inline V wide_unless_zero(const V& c, const V& v) {
    return reinterpret_cast<V>((c != detail::wide_splat<V>(0.0)) &
                               reinterpret_cast<detail::WideMask<V>>(v));
}


// The lanes of two or four stretches of an answer formed from the window's
// sums, its variance (wide_variance) and standard deviation (wide_root of
// it): F::of(sums, n, var, deviation), or with the newest inputs
// F::of(sums, n, var, deviation, x); a root F leaves unused is dropped.
template <class F>
struct DeviationLanes {
    template <class V, class... X>
        requires requires(const MomentLanes<V>& s, const V& n, const X&... x) {
            F::of(s, n, n, n, x...);
        }
    [[gnu::always_inline]] V operator()(const MomentLanes<V>& s, const V& n, const X&... x) const {
        const V var = wide_variance(s, n);
        return F::of(s, n, var, wide_root(var), x...);
    }
};

// recentered_variance and bollinger_stddev of the lanes.
struct VarianceOf {
    template <class V>
    [[gnu::always_inline]] static V of(const MomentLanes<V>&, const V&, const V& var, const V&) {
        return var;
    }
};
struct DeviationOf {
    template <class V>
    [[gnu::always_inline]] static V of(const MomentLanes<V>&, const V&, const V&, const V& dev) {
        return dev;
    }
};

namespace detail {

// An answer that `of` forms from the window's values too, where the sums
// alone do not give it (of(sums, n, x, window), the window a ColumnWindow,
// a RingView or a FixedRing): its of_lanes(sums, n, inputs, usual) answers
// the lanes it can and leaves the others (usual zero there) to `of`.
template <class Of>
inline constexpr bool answer_takes_window =
    std::is_invocable_v<const Of&, const RecenteredSums&, double, double, const ColumnWindow&>;

// Whether every lane of a mask is set (the lanes' sign bits, in one
// instruction where the processor has it).
template <class M>
[[gnu::always_inline]] inline bool wide_all(const M& m) {
    constexpr std::size_t W = sizeof(M) / sizeof(std::int64_t);
#if defined(__SSE2__)
    if constexpr (W == 2)
        return __builtin_ia32_movmskpd(reinterpret_cast<f64x2>(m)) == 3;
#endif
    std::int64_t all = -1;
#pragma GCC unroll 4
    for (std::size_t w = 0; w < W; ++w) all &= m[w];
    return all == -1;
}
#if TAVELO_FMA_LEVEL
// Four lanes (only in code compiled for AVX2).
[[gnu::target("avx2")]] inline bool wide_all(const WideMask<f64x4>& m) {
    return __builtin_ia32_movmskpd256(reinterpret_cast<f64x4>(m)) == 15;
}
#endif

// The lanes of a step (lane w answering input at[w], from sums s) that
// of_lanes left to `of`: of from the lane's sums and the p inputs ending at
// at[w] (a stretch's windows hold accepted inputs only).
template <class Of, class V, class M>
[[gnu::noinline]] void answers_from_windows(double* o, const double* x, std::size_t p, double n,
                                            const Of& of, const MomentLanes<V>& s, const M& usual,
                                            const std::size_t* at) {
    for (std::size_t w = 0; w < sizeof(V) / sizeof(double); ++w) {
        if (usual[w] != 0) continue;
        RecenteredSums t;
        t.reference = s.k[w];
        t.reference_set = true;
        t.s1 = s.s1[w];
        t.s2 = s.s2[w];
        t.s3 = s.s3[w];
        t.s4 = s.s4[w];
        const std::size_t i = at[w];
        o[i] = of(static_cast<const RecenteredSums&>(t), n, x[i], ColumnWindow{x + (i + 1 - p), p});
    }
}

// recentered_run_groups for a class with one answer per input, from the sums
// and the newest input: o[i] = of(sums, n, x[i]) one step at a time,
// of_lanes(sums, n) or, where it takes them, of_lanes(sums, n, inputs) for
// the lanes of two or four stretches, MISSING where there is no answer
// (answer_takes_window: of(sums, n, x[i], window), of_lanes(sums, n, inputs,
// usual)).
template <int P, class V, std::size_t U, class Of, class OfLanes>
[[gnu::always_inline]] inline void recentered_answer_groups(RecenteredSums& s,
                                                            FixedRing<double>& ring,
                                                            std::span<const double> x, double* o,
                                                            double n, const Of& of,
                                                            const OfLanes& of_lanes) {
    constexpr std::size_t W = sizeof(V) / sizeof(double);
    constexpr bool windowed = answer_takes_window<Of>;
    constexpr bool with_inputs = windowed || requires(const MomentLanes<V>& m, const V& v) {
        of_lanes(m, v, v);
    };
    const std::size_t p = ring.capacity();
    const f64x2 n2 = lanes::splat(n);
    const V nw = wide_splat<V>(n);
    recentered_run_groups<P, V, U>(
        s, ring, x,
        [&]<class... Window>(std::size_t i, const RecenteredSums& sums, double v,
                             const Window&... window)
            requires std::is_invocable_v<const Of&, const RecenteredSums&, double, double,
                                         const Window&...>
        { o[i] = of(sums, n, v, window...); },
        // Lane w: the input i0 + w n (v).
        [&](std::size_t i0, const MomentLanes<V>& sums, [[maybe_unused]] const V& v) {
            V a;
            [[maybe_unused]] WideMask<V> usual;
            if constexpr (with_inputs) {
                if constexpr (windowed)
                    a = of_lanes(sums, nw, v, usual);
                else
                    a = of_lanes(sums, nw, v);
            } else {
                a = of_lanes(sums, nw);
            }
#pragma GCC unroll 4
            for (std::size_t w = 0; w < W; ++w) o[i0 + w * p] = a[w];
            if constexpr (windowed) {
                if (!wide_all(usual)) [[unlikely]] {
                    std::size_t at[W];
                    for (std::size_t w = 0; w < W; ++w) at[w] = i0 + w * p;
                    // Copies, taken here only: the loop's sums and mask stay in
                    // registers.
                    const MomentLanes<V> held = sums;
                    const WideMask<V> kept = usual;
                    answers_from_windows(o, x.data(), p, n, of, held, kept, at);
                }
            }
        },
        [&](std::size_t i0, std::size_t i1, const LaneMoments& sums, f64x2) {
            if constexpr (windowed) {
                WideMask<f64x2> usual;
                lanes::store(o + i0, o + i1, of_lanes(sums, n2, f64x2{x[i0], x[i1]}, usual));
                if (!wide_all(usual)) [[unlikely]] {
                    const std::size_t at[2] = {i0, i1};
                    answers_from_windows(o, x.data(), p, n, of, sums, usual, at);
                }
            } else if constexpr (with_inputs) {
                lanes::store(o + i0, o + i1, of_lanes(sums, n2, f64x2{x[i0], x[i1]}));
            } else {
                lanes::store(o + i0, o + i1, of_lanes(sums, n2));
            }
        },
        [&](std::size_t i) { o[i] = MISSING; });
}

#if TAVELO_FMA_LEVEL
template <int P, class Of, class OfLanes>
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] void recentered_answer_fours(
    RecenteredSums& s, FixedRing<double>& ring, std::span<const double> x, double* o, double n,
    const Of& of, const OfLanes& of_lanes) {
    recentered_answer_groups<P, f64x4, 1>(s, ring, x, o, n, of, of_lanes);
}
#endif

}  // namespace detail

// The batch of a class whose answer comes from the window's sums and the
// newest input (n the window's length as a double): groups of four stretches
// in one 256-bit vector at processor level 1, in two two-lane vectors at
// level 0. of_lanes takes MomentLanes of two lanes and, at level 1, of four
// (DeviationLanes).
template <int P, class Of, class OfLanes>
void recentered_run_answers(RecenteredSums& s, FixedRing<double>& ring, std::span<const double> x,
                            double* o, double n, const Of& of, const OfLanes& of_lanes) {
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) {
        detail::recentered_answer_fours<P>(s, ring, x, o, n, of, of_lanes);
        return;
    }
#endif
    detail::recentered_answer_groups<P, f64x2, 2>(s, ring, x, o, n, of, of_lanes);
}

}  // namespace tavelo
