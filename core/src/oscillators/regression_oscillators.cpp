/*
 * Builds two oscillators on a rolling linear regression. Cfo answers the gap between the input and
 * its regression value as a percentage of the input. Inertia feeds the close to a volatility index
 * first and answers the regression of its readings, so its two stages warm up one after the other.
 */
#include "tavelo/oscillators/regression_oscillators.hpp"

#include <utility>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

// ---- CFO

Result<Cfo> Cfo::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    // One point fixes no slope, so a regression needs at least two.
    if (period == 1) return fail(CoreError::invalid_period(LINREG_PERIOD_MESSAGE));
    return Cfo(period);
}

OptDouble Cfo::update(double x) {
    const OptDouble line = linreg_update(regression_, x);
    if (!line) return std::nullopt;
    // A zero price has no percentage; the regression has still taken it.
    if (x == 0.0) return last_value_;
    // An input of 200 against a line at 190 gives 5. The value is kept because a later zero input
    // answers it again.
    const double v = ((x - *line) * 100.0) / x;
    last_value_ = v;
    return v;
}

void Cfo::reset() {
    regression_.reset();
    last_value_.reset();
}

// ---- Inertia

Result<Inertia> Inertia::create(std::uint64_t rvi_period, std::uint64_t linreg_period) {
    if (rvi_period == 0 || linreg_period == 0) return fail(CoreError::period_zero());
    auto rvi = rvi_volatility_new(rvi_period);
    if (!rvi) return fail(rvi.error());
    if (linreg_period == 1) return fail(CoreError::invalid_period(LINREG_PERIOD_MESSAGE));
    if (linreg_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Inertia(std::move(*rvi), linreg_period);
}

OptDouble Inertia::step(double close) {
    const OptDouble reading = rvi_volatility_update(volatility_, close);
    // Without a reading the regression is not advanced, so its window holds readings only.
    if (!reading) return std::nullopt;
    return linreg_update(regression_, *reading);
}

Result<void> Inertia::batch(std::span<const double> open, std::span<const double> high,
                            std::span<const double> low, std::span<const double> close,
                            std::span<double> out) {
    // The other three columns go through the candle driver, but only the close reaches the
    // calculation.
    return ohlc_batch([&](const Candle& c) { return step(c.close); }, open, high, low, close,
                      out);
}

void Inertia::reset() {
    volatility_.reset();
    regression_.reset();
}

void Cfo::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
