/*
 * Rates the latest move against a smoothed average of squared moves, as a percentage, through a
 * window and two EMA stages in series.
 */
#include "tavelo/volatility/relative_volatility.hpp"

#include <cmath>

namespace tavelo {

Result<RviVolatility> RviVolatility::create(std::uint64_t period) {
    auto s = rvi_volatility_new(period);
    if (!s) return fail(s.error());
    return RviVolatility(std::move(*s));
}

Result<WavePm> WavePm::create(std::uint64_t length, std::uint64_t smoothing) {
    if (auto ok = check_period(length); !ok) return fail(ok.error());
    if (auto ok = check_period(smoothing); !ok) return fail(ok.error());
    return WavePm(length, smoothing);
}

OptDouble WavePm::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    // The window already includes x, so a window of 4 measures a move over 3 steps.
    const double d = x - window_.front();
    const double q = d * d;
    // Squaring can overflow for finite input; stopping here keeps infinity out of both averages.
    if (!finite(q)) return std::nullopt;
    const OptDouble v = ema_stage_update(variance_, q);
    if (!v) return std::nullopt;
    // No variance gives 0 instead of a division by zero. When q equals the variance, p is 1 -
    // exp(-0.5), about 0.39.
    const double p = *v <= 0.0 ? 0.0 : 1.0 - std::exp(-q / (*v + *v));
    if (!finite(p)) return std::nullopt;
    const OptDouble o = ema_stage_update(output_, p);
    if (!o) return std::nullopt;
    return *o * 100.0;
}

void WavePm::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
