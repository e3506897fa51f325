#include "tavelo/oscillators/williams_r.hpp"

#include <limits>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<WilliamsR> WilliamsR::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return WilliamsR(period);
}

std::optional<double> williams_r_update(WilliamsRState& s, const Candle& c) {
    if (s.candles.full()) s.candles.pop_front();
    s.candles.push_back(c);
    if (!s.candles.full()) return std::nullopt;
    double hh = -std::numeric_limits<double>::infinity();
    double ll = std::numeric_limits<double>::infinity();
    s.candles.for_each([&](const Candle& k) {
        if (k.high > hh) hh = k.high;
        if (k.low < ll) ll = k.low;
    });
    const double r = hh - ll;
    if (r == 0.0) return -50.0;
    return ((hh - c.close) * -100.0) / r;
}

Result<void> WilliamsR::batch(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return williams_r_update(s_, c); }, high, low, close,
                     out);
}

}  // namespace tavelo
