#include "tavelo/oscillators/tsi.hpp"

#include <cmath>

namespace tavelo {

Result<Tsi> Tsi::create(std::uint64_t long_period, std::uint64_t short_period) {
    if (long_period == 0 || short_period == 0) return fail(CoreError::period_zero());
    if (long_period > MAX_PERIOD || short_period > MAX_PERIOD) {
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    }
    return Tsi(long_period, short_period);
}

std::optional<double> Tsi::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!prev_) {
        prev_ = x;
        return std::nullopt;
    }
    const double m = x - *prev_;
    prev_ = x;
    if (!finite(m)) return std::nullopt;
    std::optional<double> numerator;
    if (const auto ml = ema_stage_update(mom_long_, m); ml && finite(*ml)) {
        if (const auto ms = ema_stage_update(mom_short_, *ml)) numerator = 100.0 * *ms;
    }
    const auto al = ema_stage_update(abs_long_, std::fabs(m));
    if (!al || !finite(*al)) return std::nullopt;
    const auto den = ema_stage_update(abs_short_, *al);
    if (!den) return std::nullopt;
    if (!numerator) return std::nullopt;
    const double v = (*den == 0.0) ? 0.0 : *numerator / *den;
    value_ = v;
    return v;
}

void Tsi::reset() {
    prev_.reset();
    value_.reset();
    mom_long_.reset();
    mom_short_.reset();
    abs_long_.reset();
    abs_short_.reset();
}

void Tsi::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
