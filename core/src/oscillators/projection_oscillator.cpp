/*
 * Places the close between the upper and lower projection bands as a percentage. step advances the
 * bands with the high and low alone, then scales the close against them; batch drives step over
 * the columns.
 */
#include "tavelo/oscillators/projection_oscillator.hpp"

#include <utility>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<ProjectionOscillator> ProjectionOscillator::create(std::uint64_t period) {
    auto bands = projection_bands_new(period);
    if (!bands) return fail(bands.error());
    return ProjectionOscillator(std::move(*bands));
}

OptDouble ProjectionOscillator::step(double high, double low, double close) {
    const auto b = projection_bands_update(bands_, high, low);
    if (!b) return std::nullopt;
    const double upper = (*b)[0];
    const double lower = (*b)[2];
    const double width = upper - lower;
    // Bands that coincide would divide by zero. With bands 100 and 110 a close of 107 gives 70;
    // nothing is clamped, so closes outside the bands fall below 0 or above 100.
    if (width == 0.0) return 50.0;
    return ((close - lower) * 100.0) / width;
}

Result<void> ProjectionOscillator::batch(std::span<const double> high,
                                         std::span<const double> low,
                                         std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return step(c.high, c.low, c.close); }, high, low,
                     close, out);
}

}  // namespace tavelo
