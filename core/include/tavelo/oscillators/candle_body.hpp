// Two oscillators on the candle body, close - open:
//   BalanceOfPower: the body over the bar's range, bar by bar (0 when high = low);
//   Qstick: the simple average of the body over the last `period` candles.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class BalanceOfPower {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, high, low, close must be equal length";

    static Result<BalanceOfPower> create() { return BalanceOfPower(); }

    // Always a value. The candle is validated by the caller.
    double update(const Candle& c);
    // Each bar gets the open/high/low/close checks of a candle; the first bad bar
    // ends the call with InvalidCandle after the bars before it were computed.
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset() { seen_ = false; }
    const char* name() const { return "BalanceOfPower"; }
    bool is_ready() const { return seen_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    BalanceOfPower() = default;
    bool seen_ = false;  // a valid candle has been processed
};

class Qstick {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, close must be equal length";

    static Result<Qstick> create(std::uint64_t period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) { return sma_update(sma_, c.close - c.open); }
    // A bar is a candle whose high and low are the larger and smaller of open and
    // close, so only a NaN or infinite price can fail (InvalidCandle); the bars
    // before it have been fed and written.
    Result<void> batch(std::span<const double> open, std::span<const double> close,
                       std::span<double> out);
    void reset() { sma_.reset(); }
    const char* name() const { return "Qstick"; }
    bool is_ready() const { return sma_.full(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit Qstick(std::uint64_t n) : sma_(n), period_(n) {}
    SmaState sma_;  // the average of the bodies
    std::uint64_t period_;
};

}  // namespace tavelo
