// MIDPOINT and MIDPRICE: the midpoint of a trailing window's range, of the
// values or of the candles' highs and lows. Both keep the raw window beside the
// extremes and the bar holding each (ties to the oldest, as a full rescan from
// the oldest value finds them), rescanning only when that bar leaves.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/high_low_window.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Midpoint {
public:
    static Result<Midpoint> create(std::uint64_t period);

    OptDouble update(double x);
    // Runs of finite values through the window's column batch; a non-finite
    // value answers NaN and changes nothing.
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { window_.reset(); }
    const char* name() const { return "MIDPOINT"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit Midpoint(std::uint64_t period) : window_(period), period_(period) {}

    // The last `period` finite values (each entered as its own high and low).
    HighLowWindow<Ties::oldest, Ties::oldest> window_;
    std::uint64_t period_;
};

class Midprice {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<Midprice> create(std::uint64_t period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c);
    // Columns of equal length (checked by the caller with LENGTH_MESSAGE). Each
    // bar is checked, then fed as the candle (close, high, low, close, 0, 0); the
    // first bad bar ends the call with InvalidCandle after the bars before it were
    // fed and written.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { window_.reset(); }
    const char* name() const { return "MIDPRICE"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit Midprice(std::uint64_t period) : window_(period), period_(period) {}

    // The highs and lows of the last `period` candles.
    HighLowWindow<Ties::oldest, Ties::oldest> window_;
    std::uint64_t period_;
};

}  // namespace tavelo
