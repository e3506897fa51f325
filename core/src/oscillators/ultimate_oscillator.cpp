#include "tavelo/oscillators/ultimate_oscillator.hpp"

#include <algorithm>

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

Result<void> UltimateOscillator::batch(std::span<const double> high, std::span<const double> low,
                                       std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return ultimate_oscillator_update(s_, c); }, high,
                     low, close, out);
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
