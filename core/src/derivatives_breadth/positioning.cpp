/*
 * Turns pairs of positioning readings into features, one pair at a time or over whole columns. The
 * liquidation batch stops at the first refused pair, whereas the leverage batch has no error to
 * return and marks gaps in its output.
 */
#include "tavelo/derivatives_breadth/positioning.hpp"

namespace tavelo {

Result<std::array<double, 5>> LiquidationFeatures::update(double long_liquidation,
                                                          double short_liquidation) {
    DerivativesTick t;
    t.long_liquidation = long_liquidation;
    t.short_liquidation = short_liquidation;
    if (auto ok = validate_derivatives_tick(t); !ok) return fail(ok.error());
    ready_ = true;
    const double net = long_liquidation - short_liquidation;
    const double total = long_liquidation + short_liquidation;
    // The order fixes the column layout of batch. Long 30 and short 10 give 30, 10, 20, 40 and
    // 0.5.
    return std::array<double, 5>{long_liquidation, short_liquidation, net, total,
                                 ratio_or_zero(net, total)};
}

Result<void> LiquidationFeatures::batch(std::span<const double> long_liquidation,
                                        std::span<const double> short_liquidation,
                                        std::span<double> out) {
    const std::size_t n = long_liquidation.size();
    check_batch_lengths(short_liquidation.size(), n);
    check_batch_lengths(5 * n, out.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto r = update(long_liquidation[i], short_liquidation[i]);
        // Rows before the refused pair stay written in out, and the object has already taken them
        // in.
        if (!r) return fail(r.error());
        for (std::size_t k = 0; k < 5; ++k) out[5 * i + k] = (*r)[k];
    }
    return {};
}

void EstimatedLeverageRatio::batch(std::span<const double> open_interest,
                                   std::span<const double> exchange_reserve,
                                   std::span<double> out) {
    check_batch_lengths(open_interest.size(), out.size());
    check_batch_lengths(exchange_reserve.size(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        const auto v = update(open_interest[i], exchange_reserve[i]);
        // A pair for which update has no value still fills its slot, keeping outputs aligned with
        // inputs.
        out[i] = v ? *v : MISSING;
    }
}

}  // namespace tavelo
