#include "tavelo/oscillators/williams_r.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<WilliamsR> WilliamsR::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return WilliamsR(period);
}

namespace {

// %R of a full window for the bar's close.
inline double williams_r_value(double hh, double ll, double close) {
    const double r = hh - ll;
    if (r == 0.0) return -50.0;
    return ((hh - close) * -100.0) / r;
}

}  // namespace

std::optional<double> williams_r_update(WilliamsRState& s, const Candle& c) {
    s.window.push(c.high, c.low);
    if (!s.window.full()) return std::nullopt;
    return williams_r_value(s.window.highest(), s.window.lowest(), c.close);
}

Result<void> WilliamsR::batch(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<double> out) {
    return hlc_window_batch(s_.window, high, low, close, out,
                            [&](std::size_t i, double hh, double ll) {
                                return williams_r_value(hh, ll, close[i]);
                            });
}

}  // namespace tavelo
