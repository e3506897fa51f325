/*
 * Computes two bar-by-bar indicators: a ratio of smoothed signed volume to smoothed volume, and
 * the distance of a running line from its own moving average. Each update advances the stored
 * state, so bars must arrive in time order. The batch methods pass the object itself to shared
 * column helpers.
 */
#include "tavelo/volume/twiggs.hpp"

#include <algorithm>

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<TwiggsMoneyFlow> TwiggsMoneyFlow::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return TwiggsMoneyFlow(period);
}

OptDouble TwiggsMoneyFlow::update(const Candle& c) {
    if (!prev_close_) {
        prev_close_ = c.close;
        return std::nullopt;
    }
    const double p = *prev_close_;
    // Widening the range to the previous close counts a gap: after a close of 10, a bar with high
    // 14, low 11, close 13 and volume 100 has range 4 and gives (26 - 14 - 10) * 100 / 4 = 50.
    const double th = std::max(c.high, p);
    const double tl = std::min(c.low, p);
    const double range = th - tl;
    const double ad =
        range > 0.0 ? ((((c.close + c.close) - th) - tl) * c.volume) / range : 0.0;
    prev_close_ = c.close;
    const double v = c.volume;
    if (money_flow_ && volume_) {
        const double n = static_cast<double>(period_);
        money_flow_ = (ad - *money_flow_) / n + *money_flow_;
        volume_ = (v - *volume_) / n + *volume_;
    } else {
        money_flow_seed_ = ad + money_flow_seed_;
        volume_seed_ = v + volume_seed_;
        seed_count_ += 1;
        // The first bar only supplies a close, so with period 3 the plain means of bars 2 to 4
        // start both averages at bar 4.
        if (seed_count_ != period_) return std::nullopt;
        const double count = static_cast<double>(seed_count_);
        money_flow_ = money_flow_seed_ / count;
        volume_ = volume_seed_ / count;
    }
    // A zero volume average yields 0 instead of a division by zero.
    const double value = *volume_ != 0.0 ? *money_flow_ / *volume_ : 0.0;
    last_ = value;
    return value;
}

Result<void> TwiggsMoneyFlow::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close,
                                    std::span<const double> volume, std::span<double> out) {
    return hlcv_batch_of(*this, high, low, close, volume, out);
}

OptDouble AdOscillator::update(const Candle& c) {
    const auto line = line_.update(c.high, c.low, c.close);
    // Returning here leaves the average and last_ untouched.
    if (!line) return std::nullopt;
    // A line that is no longer finite gives no mean and leaves the average as it was.
    const auto m = sma_update(average_, *line);
    if (!m) return std::nullopt;
    const double value = *line - *m;
    last_ = value;
    return value;
}

Result<void> AdOscillator::batch(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

}  // namespace tavelo
