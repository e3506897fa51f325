// The regression oscillators: a rolling least-squares line through a series,
// read at its newest point.
//
// CFO, the forecast oscillator: how far a price stands from the line fitted
// through the last `period` prices, in percent of the price.
// Inertia: the line fitted through the last `linreg_period` relative-volatility
// readings of the closes (each reading 0 to 100).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/linreg_window.hpp"
#include "tavelo/blocks/rvi_volatility_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

inline constexpr const char* LINREG_PERIOD_MESSAGE = "linear regression needs period >= 2";

class Cfo {
public:
    static Result<Cfo> create(std::uint64_t period);

    // None for a non-finite value (nothing changes) and while the line is not
    // yet defined; a price of exactly 0 repeats the last value.
    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "CFO"; }
    bool is_ready() const { return last_value_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit Cfo(std::uint64_t n) : regression_(n), period_(n) {}

    OptDouble last_value_;  // the last value computed from a non-zero price
    LinRegWindow regression_;           // the last `period` finite prices
    std::uint64_t period_;              // 2..MAX_PERIOD
};

class Inertia {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, high, low and close must be equal length";

    static Result<Inertia> create(std::uint64_t rvi_period, std::uint64_t linreg_period);

    // The candle is validated by the caller; only its close is read.
    OptDouble update(const Candle& c) { return step(c.close); }
    // Each bar gets the candle checks (without volume); the first bad bar ends
    // the call with InvalidCandle after the bars before it were fed and written.
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset();
    const char* name() const { return "Inertia"; }
    bool is_ready() const { return regression_.full(); }
    // The first reading comes with close 2 * rvi_period - 1, the first value
    // linreg_period - 1 readings later.
    std::uint64_t warmup_period() const { return linreg_period_ + 2 * rvi_period_ - 2; }

    std::uint64_t rvi_period() const { return rvi_period_; }
    std::uint64_t linreg_period() const { return linreg_period_; }

private:
    Inertia(RviVolatilityState rvi, std::uint64_t linreg_period)
        : volatility_(std::move(rvi)),
          regression_(linreg_period),
          rvi_period_(volatility_.period),
          linreg_period_(linreg_period) {}

    OptDouble step(double close);

    RviVolatilityState volatility_;  // the relative-volatility readings of the closes
    LinRegWindow regression_;        // the last `linreg_period` readings
    std::uint64_t rvi_period_;       // 2..MAX_PERIOD
    std::uint64_t linreg_period_;    // 2..MAX_PERIOD
};

}  // namespace tavelo
