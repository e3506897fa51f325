/*
 * Measures how far each bar's high and low stand from the smoothed close: update feeds the close
 * to ema_ and answers {high - e, low - e}, nothing while the average warms up, and batch runs the
 * same update over columns.
 */
#include "tavelo/oscillators/elder_ray.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<ElderRay> ElderRay::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return ElderRay(period);
}

std::optional<std::array<double, 2>> ElderRay::update(const Candle& c) {
    const OptDouble e = ema_stage_update(ema_, c.close);
    if (!e) return std::nullopt;
    return std::array<double, 2>{c.high - *e, c.low - *e};
}

Result<void> ElderRay::batch(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

}  // namespace tavelo
