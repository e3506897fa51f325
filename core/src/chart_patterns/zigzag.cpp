/*
 * A swing tracker is fed one high and low at a time, and a row of price and kind comes out when it
 * reports a new pivot. Both step and batch work on the same tracker_, so their calls affect each
 * other.
 */
#include "tavelo/chart_patterns/zigzag.hpp"

#include <cmath>

#include "tavelo/blocks/column_rows.hpp"

namespace tavelo {

Result<ZigZag> ZigZag::create(double threshold) {
    // Refuses NaN, infinities, both zeros, every negative value and 1 or more.
    if (!(std::isfinite(threshold) && threshold > 0.0 && threshold < 1.0))
        return fail(CoreError::invalid_period(THRESHOLD_MESSAGE));
    return ZigZag(threshold);
}

std::optional<std::array<double, 2>> ZigZag::step(double high, double low) {
    // Bars without a reported pivot leave ready_ untouched. Reading pivots.back() below relies on
    // this early return.
    if (!swing_update(tracker_, high, low)) return std::nullopt;
    ready_ = true;
    const SwingPivot& p = tracker_.pivots.back();
    return std::array<double, 2>{p.price, p.kind};
}

Result<void> ZigZag::batch(std::span<const double> high, std::span<const double> low,
                           std::span<double> out) {
    return hl_batch_rows<2>([this](double h, double l) { return step(h, l); }, high, low, out);
}

}  // namespace tavelo
