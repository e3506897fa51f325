#include "tavelo/oscillators/ultimate_oscillator.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/guarded_lanes.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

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
        sums.bp.remove_nonnegative(old.bp);
        sums.tr.remove_nonnegative(old.tr);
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

std::optional<double> ultimate_oscillator_update(UltimateOscillatorState& s, const Candle& c) {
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
// every later one against the close column one place back): pair[k] the
// buying pressure and true range of bar i0 + k, two bars at a time, with the
// checks of hlc_bars_after beside them, whose answer it answers. The same
// operations lane by lane as ultimate_oscillator_update (std::min(l, p) is
// p < l ? p : l, std::max(h, p) is p > h ? p : h).
[[gnu::always_inline]] inline bool ultimate_terms(const double* h, const double* l,
                                                  const double* c, std::size_t i0,
                                                  std::size_t i1, double p,
                                                  detail::f64x2* pair) {
    using namespace detail;
    return hlc_bars_after(h, l, c, i0, i1, 0.0, 0.0, p,
                          [&](auto k, auto hi, auto lo, auto cl, auto, auto, auto pc) {
                              const auto true_low = pc < lo ? pc : lo;
                              const auto true_high = pc > hi ? pc : hi;
                              const auto bp = cl - true_low, tr = true_high - true_low;
                              const std::size_t j = index_of(k);
                              if constexpr (std::is_same_v<decltype(bp), const double>) {
                                  pair[j] = f64x2{bp, tr};
                              } else {
                                  pair[j] = __builtin_shuffle(bp, tr, m64x2{0, 2});
                                  pair[j + 1] = __builtin_shuffle(bp, tr, m64x2{1, 3});
                              }
                          });
}

}  // namespace

// Each chunk of bars first tries the short step: with every window full, no
// huge term held and the previous close small, every bar's pair with the
// candle checks beside it (columns read once), then the steps over them, each
// window's (buying pressure, true range) sums side by side in two lanes and
// one test a step for the rare cases of all three. A chunk that cannot (or
// fails those checks) goes through the checks and
// ultimate_oscillator_update's steps with the previous close, the ring's
// indices and the three windows' sums in locals.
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
    f64x2 pairs[BAR_CHUNK];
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
        if (!ultimate_terms(h, l, c, i0, i1, prev, pairs)) return false;
        using Lanes = GuardedLaneSet<2>;
        // Named, not an array: each stays in registers through the loop.
        Lanes lanes0(sums[0]), lanes1(sums[1]), lanes2(sums[2]);
        Lanes* const lanes[3] = {&lanes0, &lanes1, &lanes2};
        const f64x2 weight = {4.0, 2.0}, empty = {2.0, 1.0}, zero = {0.0, 0.0};
        UltimatePair* const ring = s.pairs.data();
        const std::size_t cap = s.pairs.capacity();
        std::size_t head = s.pairs.head();
        const auto slot = [cap](std::size_t q) { return q >= cap ? q - cap : q; };
        // The slot the new pair takes and those of the pairs leaving each
        // window; all move on by one slot a step.
        std::size_t at = slot(head + longest);
        std::size_t leaves[3] = {slot(head + longest - w[0]), slot(head + longest - w[1]),
                                 slot(head + longest - w[2])};
        const auto next = [cap](std::size_t q) { return q + 1 == cap ? 0 : q + 1; };
        double* const op = o + i0;
        const std::size_t m = i1 - i0;
        for (std::size_t k = 0; k < m; ++k) {
            const f64x2 pair = pairs[k];
            ring[at] = UltimatePair{pair[0], pair[1]};
            at = next(at);
            f64x2 old[3][1];
            auto rare = Lanes::m64x2{0, 0};
            #pragma GCC unroll 3
            for (std::size_t j = 0; j < 3; ++j) {
                old[j][0] = f64x2{ring[leaves[j]].bp, ring[leaves[j]].tr};
                leaves[j] = next(leaves[j]);
                rare |= lanes[j]->add_remove(0, pair, old[j][0]);
            }
            head = next(head);
            if (Lanes::any_rare(rare)) [[unlikely]] {
                #pragma GCC unroll 3
                for (std::size_t j = 0; j < 3; ++j) {
                    const std::size_t from = longest - w[j];
                    const auto resum = [&](std::size_t col) {
                        return ultimate_column_sum(ring, cap, head, from, longest, col);
                    };
                    lanes[j]->settle_rare(old[j], resum);
                }
            }
            // The short and mid averages side by side; a window without
            // any true range counts as an average of 0.5.
            const f64x2 b12 = {lanes0.sum[0][0], lanes1.sum[0][0]};
            const f64x2 t12 = {lanes0.sum[0][1], lanes1.sum[0][1]};
            const f64x2 a12 = t12 == zero ? empty : (b12 / t12) * weight;
            const double b3 = lanes2.sum[0][0], t3 = lanes2.sum[0][1];
            const double a_l = (t3 == 0.0) ? 0.5 : b3 / t3;
            op[k] = (((a12[1] + a12[0]) + a_l) * 100.0) / 7.0;
        }
        for (std::size_t k = 0; k < 3; ++k) {
            lanes[k]->store(sums[k]);
            sums[k].store(held[k]);
            homes[k]->bp = held[k][0];
            homes[k]->tr = held[k][1];
        }
        s.pairs.set_indices(head, longest);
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
                    sums[k].remove_nonnegative(0, old.bp);
                    sums[k].remove_nonnegative(1, old.tr);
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
