#include "tavelo/oscillators/stoch_fisher_rsi.hpp"

#include <cmath>
#include <limits>

namespace tavelo {

Result<StochRsi> StochRsi::create(std::uint64_t rsi_period, std::uint64_t stoch_period) {
    if (rsi_period == 0 || stoch_period == 0) return fail(CoreError::period_zero());
    auto rsi = rsi_new(rsi_period);
    if (!rsi) return fail(rsi.error());
    // The RSI window is allocated whole here, so it obeys the window bound too.
    if (auto ok = check_period(stoch_period); !ok) return fail(ok.error());
    return StochRsi(std::move(*rsi), rsi_period, stoch_period);
}

std::optional<double> StochRsi::update(double x) {
    if (!finite(x)) return std::nullopt;
    const std::optional<double> r = rsi_update(rsi_, x);
    if (!r) return std::nullopt;
    if (rsi_window_.full()) rsi_window_.pop_front();
    rsi_window_.push_back(*r);
    if (!rsi_window_.full()) return std::nullopt;
    // NaN entries are passed over by both scans.
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    rsi_window_.for_each([&](double v) {
        if (v > hi) hi = v;
        if (v < lo) lo = v;
    });
    const double range = hi - lo;
    const double v = (range == 0.0) ? 50.0 : ((*r - lo) * 100.0) / range;
    value_ = v;
    return v;
}

void StochRsi::reset() {
    rsi_.reset();
    value_.reset();
    rsi_window_.clear();
}

Result<FisherRsi> FisherRsi::create(std::uint64_t period) {
    auto rsi = rsi_new(period);
    if (!rsi) return fail(rsi.error());
    return FisherRsi(std::move(*rsi), period);
}

std::optional<double> FisherRsi::update(double x) {
    const std::optional<double> r = rsi_update(rsi_, x);
    if (!r) return std::nullopt;
    double v = (*r + (-50.0)) / 50.0;
    // Clamp to +-0.999 so the transform never divides by zero; a NaN passes through.
    if (v < -0.999) v = -0.999;
    if (v > 0.999) v = 0.999;
    return 0.5 * std::log((v + 1.0) / (1.0 - v));
}

void StochRsi::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

void FisherRsi::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
