#include "tavelo/volume/mfi.hpp"

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/moving_averages/price_transforms.hpp"

namespace tavelo {

Result<Mfi> Mfi::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Mfi(period);
}

std::optional<double> Mfi::update(const Candle& c) {
    const double tp = typical_price(c.high, c.low, c.close);
    if (!prev_tp_) {
        prev_tp_ = tp;
        return std::nullopt;
    }
    const double raw = tp * c.volume;
    const double prev = *prev_tp_;
    const double positive = tp > prev ? raw : 0.0;
    const double negative = tp < prev ? raw : 0.0;
    flows_.push({positive, negative});
    prev_tp_ = tp;
    if (!flows_.full()) return std::nullopt;
    const double p = flows_.sum(0);
    const double n = flows_.sum(1);
    if (n == 0.0) return p == 0.0 ? 50.0 : 100.0;
    return 100.0 - 100.0 / (1.0 + p / n);
}

Result<void> Mfi::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    return hlcv_batch([&](const Candle& k) { return update(k); }, high, low, close, volume, out);
}

}  // namespace tavelo
