/*
 * Divides one price series by another and feeds the ratio to a moving average and an RSI, giving
 * all three as one row. A pair that is not finite, or whose divisor is zero, is turned away before
 * either indicator moves.
 */
#include "tavelo/pairs/relative_strength.hpp"

namespace tavelo {

Result<RelativeStrengthAB> RelativeStrengthAB::create(std::uint64_t ma_period,
                                                      std::uint64_t rsi_period) {
    if (auto ok = check_period(ma_period); !ok) return fail(ok.error());
    auto rsi = rsi_new(rsi_period);
    if (!rsi) return fail(rsi.error());
    return RelativeStrengthAB(std::move(*rsi), ma_period);
}

std::optional<std::array<double, 3>> RelativeStrengthAB::update(double a, double b) {
    if (!finite(a) || !finite(b) || b == 0.0) return std::nullopt;
    const double ratio = a / b;
    // Both steps always see the ratio; an overflowed ratio is refused by both.
    const auto ma = sma_update(ma_, ratio);
    const auto rsi = rsi_update(rsi_, ratio);
    // The slower of the two indicators decides when rows begin.
    if (!ma || !rsi) return std::nullopt;
    return std::array<double, 3>{ratio, *ma, *rsi};
}

void RelativeStrengthAB::batch(std::span<const double> a, std::span<const double> b,
                               std::span<double> out) {
    pair_rows_driver<3>(*this, a, b, out);
}

}  // namespace tavelo
