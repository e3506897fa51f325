/*
 * Turns a rolling window of finite values into either the log return of the newest price over the
 * oldest held one, or the newest value's position between the window's minimum and maximum.
 */
#include "tavelo/statistics/returns_range.hpp"

#include <cmath>

#include "tavelo/blocks/finite_window.hpp"

namespace tavelo {

Result<LogReturn> LogReturn::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return LogReturn(period);
}

// The sign test runs before the push, so the window holds only positive prices and the division by
// its front is sound.
OptDouble LogReturn::update(double x) {
    // Zero, negative and non-finite prices have no logarithmic return.
    if (!(x > 0.0) || !push_finite(window_, x) || !window_.full()) return std::nullopt;
    return std::log(x / window_.front());
}

void LogReturn::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

Result<RollingMinMax> RollingMinMax::create(std::uint64_t period) {
    if (period == 0) return fail(CoreError::period_zero());
    if (period == 1) return fail(CoreError::invalid_period("min-max scaler needs period >= 2"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return RollingMinMax(period);
}

OptDouble RollingMinMax::update(double x) {
    if (!push_finite(window_, x) || !window_.full()) return std::nullopt;
    const auto [lo, hi, sc] = window_range(window_);
    const double range = hi * sc - lo * sc;
    // The factor sc cancels out: with lo 10, hi 20 and x 12 the answer is 0.2. A flat window
    // answers 0.5 instead of dividing by zero.
    const double out = range > 0.0 ? (x * sc - lo * sc) / range : 0.5;
    value_ = out;
    return out;
}

void RollingMinMax::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
