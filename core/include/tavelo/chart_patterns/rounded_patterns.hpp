// Rounded bottom and top over a rolling window of closes: FryPanBottom answers
// 1.0 when the window's lowest close lies in its middle part and the newest
// close is above the oldest one; DumplingTop answers -1.0 for the mirror image
// (highest close in the middle, newest close below the oldest). Otherwise 0.0.
// Highs and lows only take part in the candle checks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// The evaluation of a full window whose newest close is x.
double fry_pan_bottom_step(const FixedRing<double>& window, double x);
double dumpling_top_step(const FixedRing<double>& window, double x);

struct FryPanBottomRule {
    static constexpr const char* NAME = "FryPanBottom";
    static constexpr const char* SHORT_PERIOD_MESSAGE = "frying pan bottom needs period >= 5";
    static double evaluate(const FixedRing<double>& w, double x) {
        return fry_pan_bottom_step(w, x);
    }
};

struct DumplingTopRule {
    static constexpr const char* NAME = "DumplingTop";
    static constexpr const char* SHORT_PERIOD_MESSAGE = "dumpling top needs period >= 5";
    static double evaluate(const FixedRing<double>& w, double x) { return dumpling_top_step(w, x); }
};

// The least window: the middle part must leave a quarter on each side.
inline constexpr std::uint64_t ROUNDED_MIN_PERIOD = 5;

template <class Rule>
class RoundedPattern {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    // period: 5 ..= MAX_PERIOD; a shorter one (0 included) has the class's own message.
    static Result<RoundedPattern> create(std::uint64_t period) {
        if (period < ROUNDED_MIN_PERIOD)
            return fail(CoreError::invalid_period(Rule::SHORT_PERIOD_MESSAGE));
        if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
        return RoundedPattern(period);
    }

    // The candle is validated by the caller; only its close is read.
    OptDouble update(const Candle& c) { return step(c.close); }

    OptDouble step(double x) {
        if (window_.full()) window_.pop_front();
        window_.push_back(x);
        if (!window_.full()) return std::nullopt;
        last_ = Rule::evaluate(window_, x);
        return last_;
    }

    // Each bar needs finite prices and low <= close <= high; the first bad bar
    // ends the call with InvalidCandle after the bars before it were fed.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out) {
        return hlc_batch([this](const Candle& c) { return step(c.close); }, high, low, close,
                         out);
    }

    void reset() {
        window_.clear();
        last_.reset();
    }
    const char* name() const { return Rule::NAME; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit RoundedPattern(std::uint64_t period)
        : window_(static_cast<std::size_t>(period)), period_(period) {}

    OptDouble last_;  // set on every bar once the window is full
    FixedRing<double> window_;    // the last `period` closes, oldest first
    std::uint64_t period_;
};

using FryPanBottom = RoundedPattern<FryPanBottomRule>;
using DumplingTop = RoundedPattern<DumplingTopRule>;

}  // namespace tavelo
