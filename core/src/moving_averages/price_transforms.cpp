#include "tavelo/moving_averages/price_transforms.hpp"

#include <cmath>

#include "tavelo/blocks/hl_batch.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

namespace {

inline double weighted_close(double high, double low, double close) {
    return (2.0 * close + (high + low)) * 0.25;
}
inline double avg_price(double open, double high, double low, double close) {
    return (((open + high) + low) + close) * 0.25;
}

}  // namespace

double TypicalPrice::update(const Candle& c) {
    ready_ = true;
    return typical_price(c.high, c.low, c.close);
}

Result<void> TypicalPrice::batch(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

double MedianPrice::update(const Candle& c) {
    ready_ = true;
    return safe_midpoint(c.high, c.low);
}

Result<void> MedianPrice::batch(std::span<const double> high, std::span<const double> low,
                                std::span<double> out) {
    return hl_column_batch(
        [&](double h, double l) -> std::optional<double> {
            ready_ = true;
            return safe_midpoint(h, l);
        },
        high, low, out);
}

double WeightedClose::update(const Candle& c) {
    ready_ = true;
    return weighted_close(c.high, c.low, c.close);
}

Result<void> WeightedClose::batch(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

double AvgPrice::update(const Candle& c) {
    ready_ = true;
    return avg_price(c.open, c.high, c.low, c.close);
}

Result<void> AvgPrice::batch(std::span<const double> open, std::span<const double> high,
                             std::span<const double> low, std::span<const double> close,
                             std::span<double> out) {
    return ohlc_batch([&](const Candle& c) { return update(c); }, open, high, low, close, out);
}

}  // namespace tavelo
