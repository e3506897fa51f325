#include "tavelo/volume/accumulation.hpp"

#include <algorithm>

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/money_flow.hpp"

namespace tavelo {

double Adl::update(const Candle& c) {
    line_ = money_flow_volume(c.high, c.low, c.close, c.volume) + line_;
    seen_ = true;
    return line_;
}

Result<void> Adl::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    return hlcv_batch_of(*this, high, low, close, volume, out);
}

double IntradayIntensity::update(const Candle& c) {
    const double range = c.high - c.low;
    const double v = range > 0.0 ? ((((c.close + c.close) - c.high) - c.low) * c.volume) / range
                                 : 0.0;
    last_ = v;
    return v;
}

Result<void> IntradayIntensity::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close,
                                      std::span<const double> volume, std::span<double> out) {
    return hlcv_batch_of(*this, high, low, close, volume, out);
}

std::optional<double> WadLine::update(double high, double low, double close) {
    if (!prev_close) {
        prev_close = close;
        return std::nullopt;
    }
    const double p = *prev_close;
    double move = 0.0;
    if (close > p)
        move = close - std::min(low, p);
    else if (close < p)
        move = close - std::max(high, p);
    line = move + line;
    prev_close = close;
    return line;
}

std::optional<double> Wad::update(const Candle& c) {
    const auto v = line_.update(c.high, c.low, c.close);
    if (v) last_ = v;
    return v;
}

Result<void> Wad::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

}  // namespace tavelo
