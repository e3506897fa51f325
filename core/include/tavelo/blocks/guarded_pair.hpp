// Two GuardedSums over a full ring of term pairs, side by side in one vector,
// for a batch's short step (see guarded_lanes.hpp): every step drops the
// ring's oldest pair and appends one, and throughout the run every term is
// finite and not huge and no huge term is held, so neither sum can be
// non-finite. Lane k's sum takes its departing terms with remove_nonnegative
// when bit k of DWARF is set (rebuilt when a term that left dwarfs it), with
// plain remove otherwise; with `every` > 0 both sums are also re-summed every
// `every` pushes (ResummedWindow's schedule, `counter` its count). Sums
// rebuild together; a sum without a non-zero term is 0.0. Step for step this
// is exactly GuardedSumsLocal<2>'s add, remove(_nonnegative) and settle_all
// (the rare steps run through them), so the bits are the scalar loop's.
//
// A step costs two loads, a store, the two dependent additions of the sums and
// one test (a mask of the rare cases; with plain removes in both lanes, none:
// the exact zero of a lane without a non-zero term is a mask on its sum): the
// counts of non-zero terms are integers moved by the comparison masks, and the
// ring is walked in runs that neither wrap nor reach a scheduled re-sum.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// t[0 .. m) are the pairs entering, oldest first; emit(k, sums) gets the two
// sums after step k (in the loop: the answers formed there overlap the sums'
// chain). `head` is the ring's oldest slot, moved along. resum(k, oldest)
// gives the exact sum of term k over the ring whose oldest pair is in slot
// `oldest` (the ring is full).
template <unsigned DWARF, class Resum, class Emit>
void guarded_pair_steps(std::array<double, 2>* ring, std::size_t cap, std::size_t& head,
                        GuardedSumsLocal<2>& g, const detail::f64x2* t, std::size_t m,
                        std::uint64_t every, std::uint64_t& counter, Resum&& resum,
                        Emit&& emit) {
    using detail::f64x2;
    f64x2 s = {g.sum[0], g.sum[1]};
    std::uint64_t nz0 = g.nonzero[0], nz1 = g.nonzero[1];
    // The exact end of a step, through GuardedSumsLocal: `old` the pair that
    // left, `oldest` the ring's oldest slot after the step, `resummed` whether
    // the schedule re-sums at this step. Takes and answers the sums by value
    // (they stay in a register through the common steps).
    const auto settle = [&g, &resum, &nz0, &nz1](f64x2 sums, f64x2 old, std::size_t oldest,
                                                 bool resummed) [[gnu::noinline]] {
        g.sum[0] = sums[0];
        g.sum[1] = sums[1];
        g.nonzero[0] = nz0;
        g.nonzero[1] = nz1;
        const auto exact = [&](std::size_t k) { return resum(k, oldest); };
        if (resummed) {
            g.sum[0] = exact(0);
            g.sum[1] = exact(1);
        }
        for (std::size_t k = 0; k < 2; ++k) {
            if ((DWARF >> k) & 1) {
                g.took_nonnegative[k] = true;
                g.left_nonnegative[k] = old[k] > 0.0 ? old[k] : 0.0;
            }
        }
        g.settle_all(exact);
        return f64x2{g.sum[0], g.sum[1]};
    };
    // Step j of a run, scalar and settled exactly.
    const auto exact_step = [&](std::array<double, 2>* rp, const f64x2* tp, std::size_t j,
                                bool resummed) {
        const f64x2 term = tp[j];
        f64x2 old;
        std::memcpy(&old, rp[j].data(), sizeof old);
        std::memcpy(rp[j].data(), &term, sizeof term);
        s = (s - old) + term;
        nz0 = nz0 - (old[0] != 0.0) + (term[0] != 0.0);
        nz1 = nz1 - (old[1] != 0.0) + (term[1] != 0.0);
        const std::size_t at = (rp + j) - ring;
        s = settle(s, old, at + 1 == cap ? 0 : at + 1, resummed);
        emit((tp + j) - t, s);
    };
    std::size_t k = 0;
    while (k < m) {
        std::size_t run = std::min(cap - head, m - k);
        bool scheduled = false;
        if (every != 0 && every - counter <= run) {
            run = static_cast<std::size_t>(every - counter);
            scheduled = true;
        }
        std::array<double, 2>* rp = ring + head;
        const f64x2* tp = t + k;
        // The steps before a scheduled one.
        const std::size_t plain_steps = run - (scheduled ? 1 : 0);
#if defined(__SSE2__) && defined(__x86_64__)
        __m128i nz = _mm_set_epi64x(static_cast<long long>(nz1), static_cast<long long>(nz0));
        const __m128d zero = _mm_setzero_pd();
        const __m128d ratio = _mm_set1_pd(GuardedSum::ABSORBED_RATIO);
        // All ones (a NaN, never >= anything) in the lanes with plain removes.
        const __m128d plain = _mm_castsi128_pd(
            _mm_set_epi64x((DWARF & 2) ? 0 : -1, (DWARF & 1) ? 0 : -1));
        for (std::size_t j = 0; j < plain_steps; ++j) {
            const __m128d term = __m128d(tp[j]);
            const __m128d old = _mm_loadu_pd(rp[j].data());
            _mm_storeu_pd(rp[j].data(), term);
            __m128d sum = _mm_sub_pd(__m128d(s), old);
            sum = _mm_add_pd(sum, term);
            s = f64x2(sum);
            // A non-zero term is a mask of all ones: -1.
            nz = _mm_sub_epi64(_mm_add_epi64(nz, _mm_castpd_si128(_mm_cmpneq_pd(old, zero))),
                               _mm_castpd_si128(_mm_cmpneq_pd(term, zero)));
            // The counts are below 2^32: the low half of a lane is 0 only for a count of 0.
            __m128 rare = _mm_castsi128_ps(_mm_cmpeq_epi32(nz, _mm_setzero_si128()));
            if constexpr (DWARF == 0) {
                // Plain removes: settle's one task is the exact zero of a
                // lane without a non-zero term, done here without a branch.
                const __m128 empty = _mm_shuffle_ps(rare, rare, _MM_SHUFFLE(2, 2, 0, 0));
                s = f64x2(_mm_andnot_pd(_mm_castps_pd(empty), sum));
                emit(k + j, s);
                continue;
            }
            // remove_nonnegative's largest term that left: max(0, old).
            rare = _mm_or_ps(rare, _mm_castpd_ps(_mm_cmple_pd(
                                       _mm_mul_pd(ratio, sum),
                                       _mm_or_pd(_mm_max_pd(old, zero), plain))));
            if (_mm_movemask_ps(rare) & 5) [[unlikely]] {
                nz0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(nz));
                nz1 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(nz, nz)));
                s = settle(s, f64x2(old), head + j + 1 == cap ? 0 : head + j + 1, false);
            }
            emit(k + j, s);
        }
        nz0 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(nz));
        nz1 = static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(nz, nz)));
#else
        for (std::size_t j = 0; j < plain_steps; ++j) exact_step(rp, tp, j, false);
#endif
        if (scheduled) {
            exact_step(rp, tp, plain_steps, true);
            counter = 0;
        } else if (every != 0) {
            counter += run;
        }
        head += run;
        if (head == cap) head = 0;
        k += run;
    }
    g.sum[0] = s[0];
    g.sum[1] = s[1];
    g.nonzero[0] = nz0;
    g.nonzero[1] = nz1;
}

#if defined(__SSE2__) && defined(__x86_64__)
// The longest window guarded_pair_laps takes: its scratch (see there) holds
// PAIR_LAPS_MAX + BAR_CHUNK pairs.
inline constexpr std::size_t PAIR_LAPS_MAX = 64;

namespace detail {

// A mask of the lanes of x that are not 0: -1 there, 0 elsewhere.
[[gnu::always_inline]] inline __m128i pair_nonzero(f64x2 x) {
    return _mm_castpd_si128(_mm_cmpneq_pd(__m128d(x), _mm_setzero_pd()));
}

// The sums s with +0.0 in the lanes whose count of non-zero terms less one,
// c, is negative (settle's exact zero of a window without a non-zero term),
// branch-free.
[[gnu::always_inline]] inline f64x2 pair_settled(f64x2 s, __m128i c) {
    const __m128i empty = _mm_shuffle_epi32(_mm_srai_epi32(c, 31), _MM_SHUFFLE(3, 3, 1, 1));
    return f64x2(_mm_andnot_pd(_mm_castsi128_pd(empty), __m128d(s)));
}

// G laps of guarded_pair_laps side by side (independent chains, so that their
// additions overlap): lap g begins with the re-sum at step r + g * cap and
// takes the plain steps after it up to step r + g * cap + len - 1; emit(j,
// cap, s) gets the sums s[g] of step j + g * cap of each. The counts of
// non-zero terms are kept less one, so a count of 0 is a negative lane: `low`
// collects them, and with SETTLE its sum is +0.0 (pair_settled); `count` and
// `last` get the last lap's count and sums at its last step.
template <bool SETTLE, std::size_t G, class Emit>
[[gnu::always_inline]] inline void pair_laps(const f64x2* w, std::size_t cap, std::size_t r,
                                             std::size_t len, Emit& emit, __m128i& low,
                                             __m128i& count, f64x2& last) {
    f64x2 s[G];
    __m128i c[G];
    #pragma GCC unroll 8
    for (std::size_t g = 0; g < G; ++g) {
        s[g] = f64x2{-0.0, -0.0};
        c[g] = _mm_set1_epi64x(-1);
    }
    // The re-sums: the window after step r + g * cap, oldest first from -0.0.
    for (std::size_t i = 1; i <= cap; ++i) {
        #pragma GCC unroll 8
        for (std::size_t g = 0; g < G; ++g) {
            const f64x2 x = w[r + g * cap + i];
            s[g] = s[g] + x;
            c[g] = _mm_sub_epi64(c[g], pair_nonzero(x));
        }
    }
    #pragma GCC unroll 8
    for (std::size_t g = 0; g < G; ++g) {
        low = _mm_or_si128(low, c[g]);
        if constexpr (SETTLE) s[g] = pair_settled(s[g], c[g]);
    }
    emit(r, cap, s);
    for (std::size_t i = 1; i < len; ++i) {
        #pragma GCC unroll 8
        for (std::size_t g = 0; g < G; ++g) {
            const std::size_t j = r + g * cap + i;
            const f64x2 old = w[j], term = w[j + cap];
            c[g] = _mm_sub_epi64(_mm_add_epi64(c[g], pair_nonzero(old)), pair_nonzero(term));
            low = _mm_or_si128(low, c[g]);
            s[g] = (s[g] - old) + term;
            if constexpr (SETTLE) s[g] = pair_settled(s[g], c[g]);
        }
        emit(r + i, cap, s);
    }
    count = c[G - 1];
    last = s[G - 1];
}

}  // namespace detail

// guarded_pair_steps<0> with the re-sum every `cap` pushes (a ring of `cap`
// pairs, cap <= PAIR_LAPS_MAX). The sums of steps 0 .. m - 1 go to emit(j,
// stride, s), s an array of G pairs of sums, s[g] those of step j + g *
// stride (G is 1, 2 or 4), in no set order. Each re-sum replaces its sums whole, so the sums
// between two re-sums (a lap) hang on the terms alone: several laps run side
// by side, and the two dependent additions of a step no longer bound the
// loop. Only the steps before the first re-sum go on from the held sums.
// w is scratch of cap + m pairs whose w[cap ..] are the chunk's terms; the
// ring oldest first is put before them, so that step j drops w[j] and
// appends w[cap + j]. Answers whether every window of the chunk holds a
// non-zero term in each lane. Where one does not, its sum must be settle's
// exact +0.0: with SETTLE a mask on the sums does it without a branch (one
// more operation in their chains: runs of zero terms, a flat stretch, cost
// what other steps do); without, the chunk is declined, nothing changed but
// w[0 .. cap) and what emit did, for the caller to run again with SETTLE.
// Inlined whole, so that a caller compiled for a wider instruction set takes
// it with its emit.
template <bool SETTLE, class Emit>
[[gnu::always_inline]] inline bool guarded_pair_laps(std::array<double, 2>* ring,
                                                     std::size_t cap, std::size_t& head,
                                                     GuardedSumsLocal<2>& g, detail::f64x2* w,
                                                     std::size_t m, std::uint64_t& counter,
                                                     Emit&& emit) {
    using detail::f64x2;
    std::memcpy(static_cast<void*>(w), ring + head, (cap - head) * sizeof(f64x2));
    std::memcpy(static_cast<void*>(w + (cap - head)), ring, head * sizeof(f64x2));
    __m128i low = _mm_setzero_si128();
    // The steps before the first re-sum, from the held sums.
    const std::size_t first = static_cast<std::size_t>(cap - counter - 1);
    const std::size_t lead = std::min(first, m);
    f64x2 s[1] = {{g.sum[0], g.sum[1]}};
    __m128i count = _mm_set_epi64x(static_cast<long long>(g.nonzero[1]) - 1,
                                   static_cast<long long>(g.nonzero[0]) - 1);
    for (std::size_t j = 0; j < lead; ++j) {
        const f64x2 old = w[j], term = w[j + cap];
        count = _mm_sub_epi64(_mm_add_epi64(count, detail::pair_nonzero(old)),
                              detail::pair_nonzero(term));
        low = _mm_or_si128(low, count);
        s[0] = (s[0] - old) + term;
        if constexpr (SETTLE) s[0] = detail::pair_settled(s[0], count);
        emit(j, cap, s);
    }
    f64x2 last = s[0];
    std::size_t r = first;
    for (; r < m && m - r >= 4 * cap; r += 4 * cap)
        detail::pair_laps<SETTLE, 4>(w, cap, r, cap, emit, low, count, last);
    if (r < m && m - r >= 2 * cap) {
        detail::pair_laps<SETTLE, 2>(w, cap, r, cap, emit, low, count, last);
        r += 2 * cap;
    }
    if (r < m && m - r >= cap) {
        detail::pair_laps<SETTLE, 1>(w, cap, r, cap, emit, low, count, last);
        r += cap;
    }
    if (r < m) detail::pair_laps<SETTLE, 1>(w, cap, r, m - r, emit, low, count, last);
    const bool full = _mm_movemask_pd(_mm_castsi128_pd(low)) == 0;
    if (!SETTLE && !full) return false;
    // The ring: step j put term j in slot head + j (mod cap); the last cap stay.
    std::size_t slot = head;
    const std::size_t kept = std::min(m, cap);
    if (m > kept) slot = (head + (m - kept)) % cap;
    for (std::size_t j = m - kept; j < m; ++j) {
        std::memcpy(ring[slot].data(), &w[cap + j], sizeof(f64x2));
        slot = slot + 1 == cap ? 0 : slot + 1;
    }
    head = slot;
    counter = first >= m ? counter + m : (m - 1 - first) % cap;
    g.sum[0] = last[0];
    g.sum[1] = last[1];
    const __m128i second = _mm_unpackhi_epi64(count, count);
    g.nonzero[0] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(count)) + 1;
    g.nonzero[1] = static_cast<std::uint64_t>(_mm_cvtsi128_si64(second)) + 1;
    return full;
}
#endif

// The answers of guarded_pair_steps' steps formed two at a time (as an emit:
// two divisions for two bars): form(first, second) takes the two steps' first
// sums and their second sums as vectors and answers the two answers, out[k]
// the answer of step k; finish(m) writes the last one of m steps when m is
// odd. The same operations lane by lane as one step at a time.
template <class Form>
struct PairAnswers {
    double* out;
    Form form;
    detail::f64x2 even = {};

    [[gnu::always_inline]] void operator()(std::size_t k, detail::f64x2 sums) {
        using detail::m64x2;
        if (k % 2 == 0) {
            even = sums;
            return;
        }
        detail::lanes_store(out + k - 1, form(__builtin_shuffle(even, sums, m64x2{0, 2}),
                                              __builtin_shuffle(even, sums, m64x2{1, 3})));
    }
    void finish(std::size_t m) {
        if (m % 2 != 0)
            out[m - 1] = form(even, __builtin_shuffle(even, detail::m64x2{1, 1}))[0];
    }
};
template <class Form>
PairAnswers(double*, Form) -> PairAnswers<Form>;

// Bars i0 .. i1 - 1 one at a time through step(first, second) ->
// optional<double> (the owner's step), t[i - i0] the pair of bar i; out[i]
// its answer or MISSING.
template <class Step>
void pair_steps(const detail::f64x2* t, double* out, std::size_t i0, std::size_t i1,
                Step&& step) {
    for (std::size_t i = i0; i < i1; ++i) {
        const auto r = step(t[i - i0][0], t[i - i0][1]);
        out[i] = r ? *r : MISSING;
    }
}

}  // namespace tavelo
