// Local extremes found in a short window centred on an older bar, so each is
// known only some bars after it happened. WilliamsFractals reports the up and
// down fractals of a fixed five-bar window; PivotReversal confirms pivot highs
// and lows in a window of left + right + 1 bars and signals when the close
// crosses the last confirmed pivot.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class WilliamsFractals {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";
    static constexpr std::size_t WINDOW = 5;
    using Answer = std::tuple<OptDouble, OptDouble>;

    static Result<WilliamsFractals> create() { return WilliamsFractals(); }

    // (up, down) at the centre of the last five bars, each none when the centre
    // is not such a fractal; none as a whole for the first four bars.
    std::optional<Answer> update(const Candle& c) { return step(c.high, c.low); }
    // Rows [up_fractal, down_fractal], NaN where there is none.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);

    void reset() { bars_.clear(); }
    const char* name() const { return "WilliamsFractals"; }
    bool is_ready() const { return bars_.full(); }
    std::uint64_t warmup_period() const { return WINDOW; }

private:
    WilliamsFractals() : bars_(WINDOW) {}
    std::optional<Answer> step(double high, double low);

    FixedRing<std::pair<double, double>> bars_;  // (high, low), oldest first
};

class PivotReversal {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    // left or right 0 is PeriodZero; a window of left + right + 1 bars beyond
    // MAX_PERIOD is InvalidPeriod.
    static Result<PivotReversal> create(std::uint64_t left, std::uint64_t right);

    // 1.0 when the close crosses above the last pivot high, -1.0 below the last
    // pivot low, else 0.0; none until the window is full.
    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);

    void reset();
    const char* name() const { return "PivotReversal"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return left_ + right_ + 1; }

private:
    PivotReversal(std::uint64_t left, std::uint64_t right)
        : left_(left), right_(right), window_(left + right + 1) {}

    std::uint64_t left_;
    std::uint64_t right_;
    FixedRing<Candle> window_;  // the last left + right + 1 candles, oldest first
    OptDouble pivot_high_;
    OptDouble pivot_low_;
    OptDouble prev_close_;
    OptDouble last_;
};

}  // namespace tavelo
