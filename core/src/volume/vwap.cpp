/*
 * Computes volume-weighted average prices from each bar's typical price: over all bars so far,
 * from an anchor bar on, or over a sliding window. The anchored form delegates to the cumulative
 * one and restarts it when an anchor is pending. Each batch passes the object itself to a shared
 * helper.
 */
#include "tavelo/volume/vwap.hpp"

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/moving_averages/price_transforms.hpp"

namespace tavelo {

OptDouble CumulativeVwap::update(const Candle& c) {
    const double tp = typical_price(c.high, c.low, c.close);
    pv_sum = (tp * c.volume) + pv_sum;
    volume_sum = c.volume + volume_sum;
    // Without any volume yet there is nothing to divide by. Typical prices 10 and 13 on volumes
    // 100 and 200 give 3600 / 300 = 12.
    if (volume_sum == 0.0) return std::nullopt;
    ready = true;
    return pv_sum / volume_sum;
}

Result<void> Vwap::batch(std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<const double> volume,
                         std::span<double> out) {
    return hlcv_batch_of(*this, high, low, close, volume, out);
}

OptDouble AnchoredVwap::update(const Candle& c) {
    // The restart waits for the next bar, which becomes the first one in the new sums.
    if (anchor_pending_) {
        anchor_pending_ = false;
        s_ = CumulativeVwap();
    }
    return s_.update(c);
}

Result<void> AnchoredVwap::batch(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<const double> volume,
                                 std::span<double> out) {
    return hlcv_batch_of(*this, high, low, close, volume, out);
}

Result<RollingVwap> RollingVwap::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return RollingVwap(period);
}

OptDouble RollingVwap::update(const Candle& c) {
    const double tp = typical_price(c.high, c.low, c.close);
    // Slot 0 holds price times volume and slot 1 the volume; the division below relies on this
    // order.
    window_.push({tp * c.volume, c.volume});
    // A full window without volume also gives no value.
    if (!window_.full() || window_.sum(1) == 0.0) return std::nullopt;
    return window_.sum(0) / window_.sum(1);
}

Result<void> RollingVwap::batch(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<const double> volume,
                                std::span<double> out) {
    return hlcv_batch_of(*this, high, low, close, volume, out);
}

}  // namespace tavelo
