#include "tavelo/oscillators/candle_body.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

inline double balance_of_power(double open, double high, double low, double close) {
    const double r = high - low;
    if (r == 0.0) return 0.0;
    return (close - open) / r;
}

}  // namespace

double BalanceOfPower::update(const Candle& c) {
    seen_ = true;
    return balance_of_power(c.open, c.high, c.low, c.close);
}

Result<void> BalanceOfPower::batch(std::span<const double> open, std::span<const double> high,
                                   std::span<const double> low, std::span<const double> close,
                                   std::span<double> out) {
    return ohlc_batch([&](const Candle& c) { return update(c); }, open, high, low, close, out);
}

Result<Qstick> Qstick::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Qstick(period);
}

Result<void> Qstick::batch(std::span<const double> open, std::span<const double> close,
                           std::span<double> out) {
    check_batch_lengths(open.size(), out.size());
    check_batch_lengths(close.size(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const double o = open[i];
        const double c = close[i];
        // The synthesised high and low pass the ordering checks by construction.
        if (!(finite(o) && finite(c))) return fail(CoreError::invalid_candle(CANDLE_NOT_FINITE));
        const std::optional<double> v = sma_update(sma_, c - o);
        out[i] = v ? *v : MISSING;
    }
    return {};
}

}  // namespace tavelo
