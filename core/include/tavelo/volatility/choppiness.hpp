// Range expansion and choppiness over candles:
// ChoppinessIndex compares the summed true ranges of the last `period` candles
// with their high-low extent on a log scale (0 trending .. 100 choppy);
// ChaikinVolatility answers the rate of change over `roc_period` candles of an
// exponential average of the high - low range; MassIndex sums, over the last
// `sum_period` candles, the ratio of an exponential average of the range to an
// exponential average of that average.
#pragma once

#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/high_low_window.hpp"
#include "tavelo/blocks/roc_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class ChoppinessIndex {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<ChoppinessIndex> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "ChoppinessIndex"; }
    bool is_ready() const { return tr_window_.full(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }

private:
    explicit ChoppinessIndex(std::uint64_t n);
    std::uint64_t period_;
    double period_log_;  // log10(period)
    OptDouble prev_close_;
    FixedRing<double> tr_window_;
    // The highest high and lowest low of the window (only their values are
    // used, so the tie rule does not show).
    HighLowWindow<Ties::oldest, Ties::oldest> extremes_;
    GuardedSum tr_sum_;  // sum of the true-range window
};

class ChaikinVolatility {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";

    static Result<ChaikinVolatility> create(std::uint64_t ema_period, std::uint64_t roc_period);

    OptDouble update(const Candle& c) { return step(c.high, c.low); }
    OptDouble step(double high, double low);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() {
        ema_.reset();
        roc_.reset();
    }
    const char* name() const { return "ChaikinVolatility"; }
    bool is_ready() const { return roc_.full(); }
    std::uint64_t warmup_period() const { return ema_.period + roc_.period; }
    std::tuple<std::uint64_t, std::uint64_t> periods() const { return {ema_.period, roc_.period}; }

private:
    ChaikinVolatility(std::uint64_t e, std::uint64_t r) : ema_(e), roc_(r) {}
    EmaState ema_;  // over the high - low ranges
    RocState roc_;  // the last roc_period + 1 finite averages
};

class MassIndex {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";

    static Result<MassIndex> create(std::uint64_t ema_period, std::uint64_t sum_period);

    OptDouble update(const Candle& c) { return step(c.high, c.low); }
    OptDouble step(double high, double low);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset();
    const char* name() const { return "MassIndex"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 2 * ema1_.period + sum_period_ - 2; }
    std::tuple<std::uint64_t, std::uint64_t> periods() const { return {ema1_.period, sum_period_}; }
    OptDouble value() const { return last_; }

private:
    MassIndex(std::uint64_t e, std::uint64_t s) : ema1_(e), ema2_(e), sum_period_(s), ratios_(s) {}
    EmaState ema1_;  // over the ranges
    EmaState ema2_;  // over the first average
    std::uint64_t sum_period_;
    FixedRing<double> ratios_;
    GuardedSum ratio_sum_;
    OptDouble last_;
};

}  // namespace tavelo
