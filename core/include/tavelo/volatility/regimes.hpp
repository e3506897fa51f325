// The current volatility against its own recent history (per period, never
// annualised):
// RegimeLabel labels each price low (-1), normal (0) or high (+1) volatility by
// the quartiles of the last `lookback` rolling volatilities of log returns;
// VolatilityCone answers the current rolling volatility with the minimum,
// median and maximum of its last `lookback` values and its percentile rank;
// VolatilityOfVolatility the rolling sample deviation of the rolling
// volatility; VolatilityRatio the current true range over the exponential
// average of the true ranges before it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/sample_deviation.hpp"
#include "tavelo/blocks/sorted_window.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/volatility/estimators.hpp"

namespace tavelo {

class RegimeLabel {
public:
    static Result<RegimeLabel> create(std::uint64_t vol_period, std::uint64_t lookback);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    // No vectorised form: the exact batch.
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "RegimeLabel"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return returns_.length() + history_.capacity; }
    std::uint64_t vol_period() const { return returns_.length(); }
    std::uint64_t lookback() const { return history_.capacity; }

private:
    RegimeLabel(std::uint64_t v, std::uint64_t l) : returns_(v), history_(l) {}
    ReturnChain chain_;
    SampleDeviation returns_;  // over the last vol_period log returns
    SortedWindow history_;     // the last lookback volatilities
    OptDouble last_;
};

// (volatility, minimum, median, maximum, percentile)
using ConeRow = std::array<double, 5>;

class VolatilityCone {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<VolatilityCone> create(std::uint64_t window, std::uint64_t lookback);

    std::optional<ConeRow> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "VolatilityCone"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return returns_.length() + history_.capacity; }
    std::tuple<std::uint64_t, std::uint64_t> windows() const {
        return {returns_.length(), history_.capacity};
    }

private:
    VolatilityCone(std::uint64_t w, std::uint64_t l) : returns_(w), history_(l) {}
    // One close: the row it answers (the latest row for a close <= 0), or null.
    const ConeRow* advance(double close);
    OptDouble prev_close_;
    SampleDeviation returns_;
    SortedWindow history_;
    std::optional<ConeRow> last_;
};

class VolatilityOfVolatility {
public:
    static Result<VolatilityOfVolatility> create(std::uint64_t vol_window, std::uint64_t vov_window);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    // No vectorised form: the exact batch.
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "VolatilityOfVolatility"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return returns_.length() + vols_.length(); }
    OptDouble value() const { return last_; }
    std::tuple<std::uint64_t, std::uint64_t> windows() const {
        return {returns_.length(), vols_.length()};
    }

private:
    VolatilityOfVolatility(std::uint64_t a, std::uint64_t b) : returns_(a), vols_(b) {}
    ReturnChain chain_;
    SampleDeviation returns_;  // over the log returns
    SampleDeviation vols_;     // over the volatilities
    OptDouble last_;
};

class VolatilityRatio {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<VolatilityRatio> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "VolatilityRatio"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 2; }
    std::uint64_t period() const { return period_; }

private:
    explicit VolatilityRatio(std::uint64_t n)
        : period_(n), alpha_(2.0 / (static_cast<double>(n) + 1.0)) {}
    std::uint64_t period_;
    double alpha_;  // 2 / (period + 1)
    OptDouble prev_close_;
    double average_ = 0.0;  // the average true range, once seeded
    bool seeded_ = false;
    double seed_sum_ = 0.0;
    std::uint64_t seed_count_ = 0;
    OptDouble last_;
};

}  // namespace tavelo
