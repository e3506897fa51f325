// K GuardedSums of non-negative terms that settle together (the sums of one
// ratio, or of ratios sharing a denominator), side by side in two-lane
// vectors, for a batch's short step: every sum takes one term and gives up
// one per step (its window is full), and throughout a chunk every term is
// finite and not huge and no huge term is held. No sum can then be
// non-finite, so the only rebuild left is for a term that left dwarfing its
// sum; a sum without a non-zero term is 0.0. Lane by lane these are exactly
// GuardedSumsLocal's add, remove_nonnegative and settle_all (the counts of
// non-zero terms are whole numbers, held exactly in doubles).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/valid_runs.hpp"

namespace tavelo {

// Inputs at most this large in magnitude differ by less than
// GuardedSum::HUGE_TERM: the moves and ranges made from them are never huge.
inline constexpr double SMALL_INPUT = 1e299;

// A high/low/close bar (one, or two as vectors) passes the candle checks and
// its high and low are small: its ranges and moves are never huge.
template <class V>
inline auto hlc_bar_passes_small(V h, V l, V c) {
    using namespace detail;
    return lanes_and(hlc_bar_passes(h, l, c),
                     lanes_and(lanes_le(h, lanes_const(h, SMALL_INPUT)), lanes_ge(l, -SMALL_INPUT)));
}

// Bars i0 .. i1 - 1 of checked-as-they-go high/low/close columns, each with
// the bar before it: bar i0 with (ph, pl, pc), every later one with the
// columns one place back. f(k, h, l, c, ph, pl, pc) takes bar i0 + k alone
// (k a std::size_t, doubles) or bars i0 + k.i and the one after it (k a
// BarPair, vectors), two at a time while two are left. Answers whether every
// bar passes hlc_bar_passes_small.
template <class F>
[[gnu::always_inline]] inline bool hlc_bars_after(const double* h, const double* l,
                                                  const double* c, std::size_t i0,
                                                  std::size_t i1, double ph, double pl,
                                                  double pc, F&& f) {
    using namespace detail;
    bool ok = static_cast<bool>(hlc_bar_passes_small(h[i0], l[i0], c[i0]));
    f(std::size_t{0}, h[i0], l[i0], c[i0], ph, pl, pc);
    const double *hh = h + i0 + 1, *ll = l + i0 + 1, *cc = c + i0 + 1;
    const double *prev_h = h + i0, *prev_l = l + i0, *prev_c = c + i0;
    lane_mask pass = lanes_all();
    const std::size_t m = i1 - i0 - 1;
    std::size_t k = 0;
    for (; m - k >= 2; k += 2) {
        const BarPair at{k};
        const f64x2 hi = bar_col(hh, at), lo = bar_col(ll, at), cl = bar_col(cc, at);
        pass = lanes_and(pass, hlc_bar_passes_small(hi, lo, cl));
        f(BarPair{k + 1}, hi, lo, cl, bar_col(prev_h, at), bar_col(prev_l, at),
          bar_col(prev_c, at));
    }
    ok &= lanes_pass(pass);
    for (; k < m; ++k) {
        ok &= static_cast<bool>(hlc_bar_passes_small(hh[k], ll[k], cc[k]));
        f(k + 1, hh[k], ll[k], cc[k], prev_h[k], prev_l[k], prev_c[k]);
    }
    return ok;
}

// Whether any lane of a two-lane comparison is true.
inline bool any_lane(detail::m64x2 m) {
#if defined(__SSE2__)
    return __builtin_ia32_movmskpd((detail::f64x2)m) != 0;
#else
    return (m[0] | m[1]) != 0;
#endif
}

template <std::size_t K>
struct GuardedLanes {
    using f64x2 = detail::f64x2;
    using m64x2 = detail::m64x2;
    static constexpr std::size_t V = (K + 1) / 2;  // vectors; sum k is lane k % 2 of vector k / 2

    // An odd K's spare lane holds the sum 1.0 with one non-zero term and only
    // ever takes and gives up zero terms: it never settles to anything else.
    f64x2 sum[V], nonzero[V];

    // Whether a chunk may take the short step from these sums: none holds a huge term.
    static bool applies(const GuardedSumsLocal<K>& g) {
        for (std::size_t k = 0; k < K; ++k)
            if (g.huge[k] != 0) return false;
        return true;
    }

    explicit GuardedLanes(const GuardedSumsLocal<K>& g) {
        for (std::size_t v = 0; v < V; ++v) sum[v] = nonzero[v] = f64x2{1.0, 1.0};
        for (std::size_t k = 0; k < K; ++k) {
            sum[k / 2][k % 2] = g.sum[k];
            nonzero[k / 2][k % 2] = static_cast<double>(g.nonzero[k]);
        }
    }
    void store(GuardedSumsLocal<K>& g) const {
        for (std::size_t k = 0; k < K; ++k) {
            g.sum[k] = sum[k / 2][k % 2];
            g.nonzero[k] = static_cast<std::uint64_t>(nonzero[k / 2][k % 2]);
        }
    }

    [[gnu::always_inline]] void add(std::size_t v, f64x2 t) {
        const f64x2 zero = {0.0, 0.0}, one = {1.0, 1.0};
        sum[v] = sum[v] + t;
        nonzero[v] = nonzero[v] + (t != zero ? one : zero);
    }
    [[gnu::always_inline]] void remove(std::size_t v, f64x2 t) {
        const f64x2 zero = {0.0, 0.0}, one = {1.0, 1.0};
        sum[v] = sum[v] - t;
        nonzero[v] = nonzero[v] - (t != zero ? one : zero);
    }
    // Ends the step whose removed terms were left[v]: every sum due (a term
    // that left dwarfs it) makes all K rebuild, resum(k) giving the exact sum
    // of term k; a sum without a non-zero term is 0.0.
    template <class Resum>
    [[gnu::always_inline]] void settle(const f64x2 (&left)[V], Resum&& resum) {
        const f64x2 zero = {0.0, 0.0};
        const f64x2 ratio = {GuardedSum::ABSORBED_RATIO, GuardedSum::ABSORBED_RATIO};
        bool dwarfed = false;
        for (std::size_t v = 0; v < V; ++v) dwarfed |= any_lane(left[v] >= ratio * sum[v]);
        if (dwarfed) [[unlikely]]
            rebuild_due(left, resum);
        bool empty = false;
        for (std::size_t v = 0; v < V; ++v) empty |= any_lane(nonzero[v] == zero);
        if (empty) [[unlikely]]
            for (std::size_t v = 0; v < V; ++v) sum[v] = nonzero[v] == zero ? zero : sum[v];
    }

private:
    template <class Resum>
    [[gnu::always_inline]] void rebuild_due(const f64x2 (&left)[V], Resum& resum) {
        const f64x2 zero = {0.0, 0.0};
        const f64x2 ratio = {GuardedSum::ABSORBED_RATIO, GuardedSum::ABSORBED_RATIO};
        bool due = false;
        for (std::size_t v = 0; v < V; ++v)
            due = due || any_lane((left[v] >= ratio * sum[v]) & (nonzero[v] != zero));
        if (!due) return;
        for (std::size_t k = 0; k < K; ++k)
            if (nonzero[k / 2][k % 2] != 0.0) sum[k / 2][k % 2] = resum(k);
    }
};

// GuardedLanes<2> with the counts of non-zero terms as integers less one,
// moved by the comparison masks, and one test per step for the rare cases
// (a term that left dwarfing its sum, the two that left weighing against the
// magnitude of both, a sum without a non-zero term: the count less one is
// negative, its sign bit set). Its sums take their terms as
// remove_nonnegative_watched does (of non-negative terms, the magnitude held
// is the sum): the same add, remove and settle, lane by lane, as
// GuardedSumsLocal<2>.
struct GuardedLanePair {
    using f64x2 = detail::f64x2;
    using m64x2 = detail::m64x2;

    f64x2 sum;
    m64x2 nonzero_less_one;
    // The step's test for a term that left: old >= watch * sum in a lane. A
    // term that dwarfs its sum passes it, and so does either term that left
    // where the two weigh against both sums (watched_due): with at most
    // `window` terms held, the heavier weighs at least half their weight
    // over (window + 1), against at least its own lane's sum. settle_rare
    // then decides each exactly.
    f64x2 watch;

    GuardedLanePair(const GuardedSumsLocal<2>& g, std::size_t window)
        : sum{g.sum[0], g.sum[1]},
          nonzero_less_one{static_cast<long long>(g.nonzero[0]) - 1,
                           static_cast<long long>(g.nonzero[1]) - 1} {
        const double w = std::min(GuardedSum::ABSORBED_RATIO,
                                  GuardedSum::WATCHED_RATIO /
                                      (2.0 * (static_cast<double>(window) + 1.0)));
        watch = f64x2{w, w};
    }
    void store(GuardedSumsLocal<2>& g) const {
        for (std::size_t k = 0; k < 2; ++k) {
            g.sum[k] = sum[k];
            g.magnitude[k] = sum[k];
            g.nonzero[k] = static_cast<std::uint64_t>(nonzero_less_one[k] + 1);
        }
    }

    // old leaves and t enters (both non-negative): sum - old + t; then the
    // settle, resum(k) giving the exact sum of term k.
    template <class Resum>
    [[gnu::always_inline]] void step(f64x2 old, f64x2 t, Resum&& resum) {
        const f64x2 zero = {0.0, 0.0};
        sum = (sum - old) + t;
        // A non-zero term's mask is all ones: -1.
        const m64x2 gave = old != zero;
        nonzero_less_one = (nonzero_less_one + gave) - (t != zero);
        // Only a lane that gave up a non-zero term can be rare. A lane that
        // gave up a zero one and holds a non-zero term held one before (its
        // sum positive, as every settled sum with a non-zero term is: a step
        // that leaves one at most 0 is due) and took a term t >= 0: its sum
        // s + t is positive, not dwarfed. A lane that holds none held none
        // before (its sum +0, as every settled sum without one is) and took a
        // zero term: its sum (+0 - 0) + 0 is +0 whatever the zeros' signs,
        // what settle_rare would write. Neither weighs anything in
        // watched_due. So runs of repeated inputs stay off the rare path.
        // (Only the sign bits of the masks count.)
        const m64x2 rare = (old >= watch * sum) | nonzero_less_one;
#if defined(__SSE2__)
        const bool any = _mm_movemask_pd(_mm_and_pd((__m128d)gave, (__m128d)rare)) != 0;
#else
        const m64x2 left = rare & gave;
        const bool any = (left[0] | left[1]) < 0;
#endif
        if (any) [[unlikely]]
            settle_rare(old, resum);
    }

private:
    // GuardedSum::any_due's weighing of the two terms that left against the
    // magnitude of both sums (a sum without a non-zero term counts 0).
    [[gnu::always_inline]] bool watched_due(f64x2 old) const {
        const f64x2 zero = {0.0, 0.0}, one = {1.0, 1.0};
        const f64x2 count = __builtin_convertvector(nonzero_less_one, f64x2) + one;
        const f64x2 w = old * (count + one);
        const f64x2 held = count != zero ? sum : zero;
        const double weight = w[0] + w[1];
        return weight != 0.0 && weight >= GuardedSum::WATCHED_RATIO * (held[0] + held[1]);
    }

    template <class Resum>
    [[gnu::always_inline]] void settle_rare(f64x2 old, Resum& resum) {
        const bool held[2] = {nonzero_less_one[0] >= 0, nonzero_less_one[1] >= 0};
        bool due = watched_due(old);
        for (std::size_t k = 0; k < 2; ++k)
            due = due || (held[k] && old[k] >= GuardedSum::ABSORBED_RATIO * sum[k]);
        for (std::size_t k = 0; k < 2; ++k) {
            if (!held[k])
                sum[k] = 0.0;
            else if (due)
                sum[k] = resum(k);
        }
    }
};


// GuardedLanePair's form for K sums of non-negative terms that rebuild
// together, in V = (K + 1) / 2 vectors (sum k is lane k % 2 of vector k / 2;
// an odd K's spare lane holds the sum 1.0 with one non-zero term and only
// ever takes and gives up zero terms). The owner's steps flag a lane where
// the term that left is at least watch() times the sum (or the window holds
// no non-zero term), join the flags of a step (and of other sets it steps
// beside) and test them once, calling settle_rare only when one is set: for
// a set none of whose lanes is rare it changes nothing. Lane by lane
// the same add, remove_nonnegative_watched and settle_all as
// GuardedSumsLocal<K> (of non-negative terms, the magnitude held is the sum).
template <std::size_t K>
struct GuardedLaneSet {
    using f64x2 = detail::f64x2;
    using m64x2 = detail::m64x2;
    static constexpr std::size_t V = (K + 1) / 2;

    f64x2 sum[V];
    m64x2 nonzero_less_one[V];

    // The flag factor of a set whose windows hold at most `window` terms: a
    // term that left dwarfing its sum is at least this times it, and so is
    // the heaviest of the terms that left where they weigh against the
    // magnitude of all K sums (it weighs at least 1 / K of them, over at most
    // window + 1 roundings, against at least its own lane's sum).
    static double watch(std::size_t window) {
        return std::min(GuardedSum::ABSORBED_RATIO,
                        GuardedSum::WATCHED_RATIO /
                            (static_cast<double>(K) * (static_cast<double>(window) + 1.0)));
    }

    explicit GuardedLaneSet(const GuardedSumsLocal<K>& g) {
        // An odd K's spare lane: the sum 1.0 with one non-zero term.
        double s[2 * V];
        long long c[2 * V];
        s[2 * V - 1] = 1.0;
        c[2 * V - 1] = 0;
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            s[k] = g.sum[k];
            c[k] = static_cast<long long>(g.nonzero[k]) - 1;
        }
        #pragma GCC unroll 4
        for (std::size_t v = 0; v < V; ++v) {
            sum[v] = f64x2{s[2 * v], s[2 * v + 1]};
            nonzero_less_one[v] = m64x2{c[2 * v], c[2 * v + 1]};
        }
    }
    void store(GuardedSumsLocal<K>& g) const {
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            g.sum[k] = g.magnitude[k] = sum[k / 2][k % 2];
            g.nonzero[k] = static_cast<std::uint64_t>(nonzero_less_one[k / 2][k % 2] + 1);
        }
    }

    // Ends a step whose removed terms were old[v] and whose mask was rare:
    // a sum without a non-zero term is 0.0, and when a term that left dwarfs
    // its sum, or the terms that left weigh against the magnitude of all K
    // (GuardedSum::any_due's weighing), all K rebuild, resum(k) giving the
    // exact sum of term k.
    template <class Resum>
    [[gnu::always_inline]] void settle_rare(const f64x2 (&old)[V], Resum& resum) {
        bool held[K], due = false;
        double weight = 0.0, scale = 0.0;
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            held[k] = nonzero_less_one[k / 2][k % 2] >= 0;
            due = due || (held[k] && old[k / 2][k % 2] >=
                                         GuardedSum::ABSORBED_RATIO * sum[k / 2][k % 2]);
            const double count = static_cast<double>(nonzero_less_one[k / 2][k % 2] + 1);
            weight = weight + old[k / 2][k % 2] * (count + 1.0);
        }
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) scale = scale + (held[k] ? sum[k / 2][k % 2] : 0.0);
        due = due || GuardedSum::watched_trips(weight, scale);
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            if (!held[k])
                sum[k / 2][k % 2] = 0.0;
            else if (due)
                sum[k / 2][k % 2] = resum(k);
        }
    }

};

}  // namespace tavelo
