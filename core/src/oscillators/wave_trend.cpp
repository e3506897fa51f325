/*
 * Turns each bar into a pair, wave and signal, by passing its typical price through a chain of
 * smoothers: a channel average, the average distance from it, the average of their scaled ratio,
 * and a simple average of that. A stage is fed only once the one before it yields a value, so they
 * warm up in turn. Batch runs the same update on the member state and so carries on from earlier
 * bars until reset.
 */
#include "tavelo/oscillators/wave_trend.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<WaveTrend> WaveTrend::create(std::uint64_t channel_period, std::uint64_t average_period,
                                    std::uint64_t signal_period) {
    if (channel_period == 0 || average_period == 0 || signal_period == 0)
        return fail(CoreError::period_zero());
    if (channel_period > MAX_PERIOD || average_period > MAX_PERIOD || signal_period > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return WaveTrend(channel_period, average_period, signal_period);
}

std::optional<std::array<double, 2>> wavetrend_update(WaveTrendState& s, const Candle& c) {
    const double ap = ((c.high + c.low) + c.close) / 3.0;
    // Tested before any stage is fed, so a rejected bar leaves the whole state unchanged.
    if (!finite(ap)) return std::nullopt;
    const OptDouble m = ema_stage_update(s.channel_ema, ap);
    if (!m) return std::nullopt;
    const double dev = std::fabs(ap - *m);
    if (!finite(dev)) return std::nullopt;
    const OptDouble d = ema_stage_update(s.deviation_ema, dev);
    if (!d) return std::nullopt;
    // A vanishing deviation (within sixteen machine epsilons of the channel's
    // size, or of 1 below that) gives a zero index instead of a division by it.
    const double guard = std::max(std::fabs(*m), 1.0) * 16.0 * 2.220446049250313e-16;
    // With ap 103, channel average 100 and average deviation 2, the index is 3 / 0.03 = 100.
    const double ci = (*d <= guard) ? 0.0 : (ap - *m) / (*d * 0.015);
    if (!finite(ci)) return std::nullopt;
    const OptDouble w = ema_stage_update(s.wave_ema, ci);
    if (!w) return std::nullopt;
    const OptDouble sig = sma_update(s.signal_sma, *w);
    if (!sig) return std::nullopt;
    s.last_value = std::array<double, 2>{*w, *sig};
    return s.last_value;
}

Result<void> WaveTrend::batch(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return wavetrend_update(s_, c); }, high, low,
                             close, out);
}

void WaveTrend::reset() {
    s_.last_value.reset();
    s_.channel_ema.reset();
    s_.deviation_ema.reset();
    s_.wave_ema.reset();
    s_.signal_sma.reset();
}

}  // namespace tavelo
