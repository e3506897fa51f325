#include "tavelo/oscillators/ultimate_oscillator.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/guarded_lanes.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/fast/ratio_steps.hpp"

namespace tavelo {

Result<UltimateOscillator> UltimateOscillator::create(std::uint64_t short_period,
                                                      std::uint64_t mid_period,
                                                      std::uint64_t long_period) {
    if (short_period == 0 || mid_period == 0 || long_period == 0)
        return fail(CoreError::period_zero());
    // The pair ring is allocated whole for the longest window, so every window
    // obeys the same bound as other windows (and longest + 1 cannot wrap).
    if (short_period > MAX_PERIOD || mid_period > MAX_PERIOD || long_period > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    const std::uint64_t longest = std::max({short_period, mid_period, long_period});
    return UltimateOscillator(short_period, mid_period, long_period, longest);
}

namespace {

// The new pair enters a window of w; the pair w places before the newest leaves it.
void window_step(UltimateSums& sums, const FixedRing<UltimatePair>& pairs, std::uint64_t w,
                 const UltimatePair& p) {
    sums.bp.add(p.bp);
    sums.tr.add(p.tr);
    const std::size_t held = pairs.size();
    if (held > w) {
        const UltimatePair& old = pairs[held - 1 - w];
        sums.bp.remove_nonnegative_watched(old.bp);
        sums.tr.remove_nonnegative_watched(old.tr);
    }
}

// After the ring has dropped its oldest pair: zero or rebuild the sums of a
// window of w from its last min(held, w) pairs, oldest first.
void window_settle(UltimateSums& sums, const FixedRing<UltimatePair>& pairs, std::uint64_t w) {
    const std::size_t held = pairs.size();
    const std::size_t from = held > w ? held - w : 0;
    const bool rebuild = GuardedSum::any_due(sums.bp, sums.tr);  // one ratio: together
    sums.bp.settle(
        [&] {
            double s = 0.0;
            for (std::size_t i = from; i < held; ++i) s = s + pairs[i].bp;
            return s;
        },
        rebuild);
    sums.tr.settle(
        [&] {
            double s = 0.0;
            for (std::size_t i = from; i < held; ++i) s = s + pairs[i].tr;
            return s;
        },
        rebuild);
}

}  // namespace

OptDouble ultimate_oscillator_update(UltimateOscillatorState& s, const Candle& c) {
    if (!s.prev_close) {
        s.prev_close = c.close;
        return std::nullopt;
    }
    const double p = *s.prev_close;
    s.prev_close = c.close;
    const double true_low = std::min(c.low, p);
    const double true_high = std::max(c.high, p);
    const UltimatePair pair{c.close - true_low, true_high - true_low};
    s.pairs.push_back(pair);
    // The weights follow the argument positions, not the window sizes.
    window_step(s.short_sums, s.pairs, s.short_period, pair);
    window_step(s.mid_sums, s.pairs, s.mid_period, pair);
    window_step(s.long_sums, s.pairs, s.long_period, pair);
    if (s.pairs.size() > s.longest) s.pairs.pop_front();
    window_settle(s.short_sums, s.pairs, s.short_period);
    window_settle(s.mid_sums, s.pairs, s.mid_period);
    window_settle(s.long_sums, s.pairs, s.long_period);
    s.count += 1;
    if (s.count < s.longest) return std::nullopt;
    const double b1 = s.short_sums.bp.sum, t1 = s.short_sums.tr.sum;
    const double b2 = s.mid_sums.bp.sum, t2 = s.mid_sums.tr.sum;
    const double b3 = s.long_sums.bp.sum, t3 = s.long_sums.tr.sum;
    // A window without any true range counts as an average of 0.5.
    const double a_s = (t1 == 0.0) ? 2.0 : (b1 / t1) * 4.0;
    const double a_m = (t2 == 0.0) ? 1.0 : (b2 / t2) * 2.0;
    const double a_l = (t3 == 0.0) ? 0.5 : b3 / t3;
    const double uo = (((a_m + a_s) + a_l) * 100.0) / 7.0;
    s.last_value = uo;
    return uo;
}

namespace {

// Component k (0 buying pressure, 1 true range) of pairs from .. held - 1 of a
// ring held in locals, summed oldest first from 0.0.
[[gnu::noinline]] double ultimate_column_sum(const UltimatePair* buf, std::size_t cap,
                                             std::size_t head, std::size_t from,
                                             std::size_t held, std::size_t k) {
    double s = 0.0;
    for (std::size_t i = from; i < held; ++i) {
        const std::size_t j = head + i >= cap ? head + i - cap : head + i;
        s = s + (k == 0 ? buf[j].bp : buf[j].tr);
    }
    return s;
}

// The pairs of bars i0 .. i1 - 1 (bar i0 against the previous close p,
// every later one against the close column one place back): pair[2 k] and
// pair[2 k + 1] the buying pressure and true range of bar i0 + k, two bars at
// a time, with the checks of hlc_bars_after beside them, whose answer it
// answers. The same operations lane by lane as ultimate_oscillator_update
// (std::min(l, p) is p < l ? p : l, std::max(h, p) is p > h ? p : h).
[[gnu::always_inline]] inline bool ultimate_terms(const double* h, const double* l,
                                                  const double* c, std::size_t i0,
                                                  std::size_t i1, double p, double* pair) {
    using namespace detail;
    return hlc_bars_after(h, l, c, i0, i1, 0.0, 0.0, p,
                          [&](auto k, auto hi, auto lo, auto cl, auto, auto, auto pc) {
                              const auto true_low = pc < lo ? pc : lo;
                              const auto true_high = pc > hi ? pc : hi;
                              const auto bp = cl - true_low, tr = true_high - true_low;
                              double* const at = pair + 2 * index_of(k);
                              if constexpr (std::is_same_v<decltype(bp), const double>) {
                                  lanes_store(at, f64x2{bp, tr});
                              } else {
                                  lanes_store(at, __builtin_shuffle(bp, tr, m64x2{0, 2}));
                                  lanes_store(at + 2, __builtin_shuffle(bp, tr, m64x2{1, 3}));
                              }
                          });
}

// A chunk of short steps: the ring as the chunk found it (its `longest`
// pairs from slot head on, not written during the chunk) and the chunk's own
// pairs; w the three windows.
struct UltimateChunk {
    UltimatePair* ring;
    std::size_t cap, head, longest;
    const double* pairs;  // (buying pressure, true range) of each step
    std::size_t w[3];
};
// ultimate_steps reads the ring's pairs as two doubles each, one after another.
static_assert(sizeof(UltimatePair) == 2 * sizeof(double));

// Component col (0 buying pressure, 1 true range) of the window of w after
// step k of a chunk, summed oldest first from 0.0: the ring's pairs that are
// still in it, then the chunk's pairs up to k.
[[gnu::noinline]] double ultimate_window_sum(const UltimateChunk& ch, std::size_t w,
                                             std::size_t k, std::size_t col) {
    double s = 0.0;
    if (k + 1 < w) {
        for (std::size_t i = ch.longest - w + k + 1; i < ch.longest; ++i) {
            const std::size_t j = ch.head + i >= ch.cap ? ch.head + i - ch.cap : ch.head + i;
            s = s + (col == 0 ? ch.ring[j].bp : ch.ring[j].tr);
        }
    }
    for (std::size_t i = k + 1 > w ? k + 1 - w : 0; i <= k; ++i) s = s + ch.pairs[2 * i + col];
    return s;
}

// The rare end of step k (ultimate_steps' RatioRare): GuardedLaneSet<2>'s
// settle_rare for each window, old[2 j ..] the pair that left window j.
void ultimate_rare(const void* ctx, std::size_t k, RatioCarry& carry, const double* old) {
    const UltimateChunk& ch = *static_cast<const UltimateChunk*>(ctx);
    for (std::size_t j = 0; j < 3; ++j) {
        GuardedLaneSet<2> set(GuardedSumsLocal<2>(std::array<GuardedSum, 2>{}));
        set.sum[0] = detail::f64x2{carry.sum[2 * j], carry.sum[2 * j + 1]};
        set.nonzero_less_one[0] =
            detail::m64x2{carry.nonzero_less_one[2 * j], carry.nonzero_less_one[2 * j + 1]};
        const detail::f64x2 left[1] = {{old[2 * j], old[2 * j + 1]}};
        auto resum = [&](std::size_t col) { return ultimate_window_sum(ch, ch.w[j], k, col); };
        set.settle_rare(left, resum);
        carry.sum[2 * j] = set.sum[0][0];
        carry.sum[2 * j + 1] = set.sum[0][1];
    }
}

}  // namespace

// Each chunk of bars first tries the short step: with every window full, no
// huge term held and the previous close small, every bar's pair with the
// candle checks beside it (columns read once; four bars to a vector where the
// processor level has a body for it), then ultimate_steps over them: the
// three windows' (buying pressure, true range) sums step in registers with
// one test a step for the rare cases of all three, the answers a few steps
// behind, their divisions several to an instruction. The pairs leaving each
// window come from the ring until the window holds only the chunk's, then
// from the chunk's own; the ring is written once, at the end, with the pairs
// the steps would have left in it. A chunk that cannot (or fails those
// checks) goes through the checks and ultimate_oscillator_update's steps with
// the previous close, the ring's indices and the three windows' sums in
// locals.
Result<void> UltimateOscillator::batch(std::span<const double> high, std::span<const double> low,
                                       std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    UltimateOscillatorState& s = s_;
    const std::size_t w[3] = {s.short_period, s.mid_period, s.long_period};
    const std::size_t longest = s.longest;
    UltimateSums* const homes[3] = {&s.short_sums, &s.mid_sums, &s.long_sums};
    using detail::f64x2;
    // Each step's (buying pressure, true range).
    double pairs[2 * BAR_CHUNK];
    const UltimateTermsBody wide_terms = ultimate_terms_body();
    // The three windows' (buying pressure, true range) sums after each step.
    double settled[6 * BAR_CHUNK];
    const auto short_steps = [&](std::size_t i0, std::size_t i1) {
        if (!s.prev_close || s.pairs.size() != longest || s.count < longest) return false;
        const double prev = *s.prev_close;
        if (!(std::fabs(prev) <= SMALL_INPUT)) return false;
        std::array<GuardedSum, 2> held[3];
        for (std::size_t k = 0; k < 3; ++k) held[k] = {homes[k]->bp, homes[k]->tr};
        GuardedSumsLocal<2> sums[3] = {GuardedSumsLocal<2>(held[0]),
                                       GuardedSumsLocal<2>(held[1]),
                                       GuardedSumsLocal<2>(held[2])};
        for (std::size_t k = 0; k < 3; ++k)
            if (!GuardedLanes<2>::applies(sums[k])) return false;
        if (!(wide_terms ? wide_terms(h + i0, l + i0, c + i0, i1 - i0, prev, pairs)
                         : ultimate_terms(h, l, c, i0, i1, prev, pairs)))
            return false;
        const UltimateChunk chunk{s.pairs.data(), s.pairs.capacity(), s.pairs.head(), longest,
                                  pairs,         {w[0], w[1], w[2]}};
        const std::size_t m = i1 - i0;
        // Window j's leaving pairs: the ring's from its slot longest - w
        // places after the head (to the end of the buffer, then from its
        // start) while the step is before w, the chunk's w steps back after.
        RatioLeaving leaving;
        const double* const ring = reinterpret_cast<const double*>(chunk.ring);
        for (std::size_t j = 0; j < 3; ++j) {
            const std::size_t from_ring = std::min(w[j], m);
            std::size_t at = chunk.head + (longest - w[j]);
            if (at >= chunk.cap) at -= chunk.cap;
            leaving.ring_a[j] = ring + 2 * at;
            leaving.ring_b[j] = ring;
            leaving.ring_a_n[j] = std::min(from_ring, chunk.cap - at);
            leaving.ring_n[j] = from_ring;
            leaving.lag[j] = w[j];
        }
        RatioCarry carry;
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t col = 0; col < 2; ++col) {
                carry.sum[2 * j + col] = sums[j].sum[col];
                carry.nonzero_less_one[2 * j + col] =
                    static_cast<long long>(sums[j].nonzero[col]) - 1;
                carry.watch[2 * j + col] = GuardedLaneSet<2>::watch(w[j]);
            }
        const std::size_t next = close.size() - i1 < BAR_CHUNK ? close.size() - i1 : BAR_CHUNK;
        ultimate_steps(pairs, m, leaving, carry, settled, o + i0, ultimate_rare, &chunk,
                       RatioAhead{{h + i1, l + i1, c + i1}, next});
        // The ring as the steps leave it: pair k in the slot after the
        // `longest` held ones, the head m slots on.
        const std::size_t cap = chunk.cap;
        const std::size_t last = m < cap ? m : cap;
        std::size_t at = (chunk.head + longest + (m - last)) % cap;
        for (std::size_t k = m - last; k < m; ++k) {
            chunk.ring[at] = UltimatePair{pairs[2 * k], pairs[2 * k + 1]};
            at = at + 1 == cap ? 0 : at + 1;
        }
        s.pairs.set_indices((chunk.head + m) % cap, longest);
        for (std::size_t j = 0; j < 3; ++j) {
            for (std::size_t col = 0; col < 2; ++col) {
                // Of non-negative terms, the magnitude held is the sum.
                sums[j].sum[col] = sums[j].magnitude[col] = carry.sum[2 * j + col];
                sums[j].nonzero[col] =
                    static_cast<std::uint64_t>(carry.nonzero_less_one[2 * j + col] + 1);
            }
            sums[j].store(held[j]);
            homes[j]->bp = held[j][0];
            homes[j]->tr = held[j][1];
        }
        s.prev_close = c[i1 - 1];
        s.count += m;
        s.last_value = o[i1 - 1];
        return true;
    };
    return hlc_runs_fast(high, low, close, short_steps, [&](std::size_t i0, std::size_t i1) {
        std::size_t i = i0;
        if (!s.prev_close && i < i1) {
            s.prev_close = c[i];
            o[i] = MISSING;
            ++i;
        }
        if (i == i1) return;
        double prev = *s.prev_close;
        UltimatePair* const buf = s.pairs.data();
        const std::size_t cap = s.pairs.capacity();
        std::size_t head = s.pairs.head(), len = s.pairs.size();
        std::array<GuardedSum, 2> held[3];
        for (std::size_t k = 0; k < 3; ++k) held[k] = {homes[k]->bp, homes[k]->tr};
        GuardedSumsLocal<2> sums[3] = {GuardedSumsLocal<2>(held[0]), GuardedSumsLocal<2>(held[1]),
                                       GuardedSumsLocal<2>(held[2])};
        std::uint64_t count = s.count;
        double last = 0.0;
        bool answered = false;
        for (; i < i1; ++i) {
            const double p = prev;
            prev = c[i];
            const double true_low = std::min(l[i], p);
            const double true_high = std::max(h[i], p);
            const UltimatePair pair{c[i] - true_low, true_high - true_low};
            // The ring holds up to longest + 1 pairs: room for the new one.
            const std::size_t at = head + len >= cap ? head + len - cap : head + len;
            buf[at] = pair;
            ++len;
            #pragma GCC unroll 3
            for (std::size_t k = 0; k < 3; ++k) {
                sums[k].add(0, pair.bp);
                sums[k].add(1, pair.tr);
                if (len > w[k]) {
                    const std::size_t back = head + (len - 1 - w[k]);
                    const UltimatePair& old = buf[back >= cap ? back - cap : back];
                    sums[k].remove_nonnegative_watched(0, old.bp);
                    sums[k].remove_nonnegative_watched(1, old.tr);
                }
            }
            if (len > longest) {
                head = head + 1 == cap ? 0 : head + 1;
                --len;
            }
            #pragma GCC unroll 3
            for (std::size_t k = 0; k < 3; ++k) {
                const std::size_t from = len > w[k] ? len - w[k] : 0;
                sums[k].settle_all([&](std::size_t col) {
                    return ultimate_column_sum(buf, cap, head, from, len, col);
                });
            }
            count += 1;
            if (count < longest) {
                o[i] = MISSING;
                continue;
            }
            const double b1 = sums[0].sum[0], t1 = sums[0].sum[1];
            const double b2 = sums[1].sum[0], t2 = sums[1].sum[1];
            const double b3 = sums[2].sum[0], t3 = sums[2].sum[1];
            // A window without any true range counts as an average of 0.5.
            const double a_s = (t1 == 0.0) ? 2.0 : (b1 / t1) * 4.0;
            const double a_m = (t2 == 0.0) ? 1.0 : (b2 / t2) * 2.0;
            const double a_l = (t3 == 0.0) ? 0.5 : b3 / t3;
            last = (((a_m + a_s) + a_l) * 100.0) / 7.0;
            answered = true;
            o[i] = last;
        }
        s.prev_close = prev;
        s.pairs.set_indices(head, len);
        for (std::size_t k = 0; k < 3; ++k) {
            sums[k].store(held[k]);
            homes[k]->bp = held[k][0];
            homes[k]->tr = held[k][1];
        }
        s.count = count;
        if (answered) s.last_value = last;
    });
}

void UltimateOscillator::reset() {
    s_.prev_close.reset();
    s_.last_value.reset();
    s_.pairs.clear();
    s_.short_sums = UltimateSums{};
    s_.mid_sums = UltimateSums{};
    s_.long_sums = UltimateSums{};
    s_.count = 0;
}

}  // namespace tavelo
