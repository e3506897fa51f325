// The swing-pattern frame: a class that feeds every bar's high and low to a
// swing tracker (reversal fraction SWING_REVERSAL_FRACTION) holding a fixed
// number of pivots, and evaluates a pattern rule over the full pivot list on
// each bar that confirms a new pivot. The chart patterns and the harmonic
// patterns are all this frame around one rule.
//
// Usage. A rule is a struct:
//
//   struct DoubleTopBottomRule {
//       static constexpr const char* NAME = "DoubleTopBottom";
//       static constexpr std::size_t PIVOTS = 3;
//       // p: exactly PIVOTS pivots, oldest first; answers +1.0, -1.0 or 0.0.
//       static double evaluate(std::span<const SwingPivot> p);
//   };
//   using DoubleTopBottom = SwingPattern<DoubleTopBottomRule>;
//
// SwingPattern<Rule> answers none while the list is shorter than PIVOTS; once
// it is full, 0.0 on a bar that confirms nothing and the rule's answer on a
// bar that confirms a pivot.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/swing_tracker.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

namespace swing {

// The smallest positive normal float64: the floor of the scale in near_equal,
// so that two zero prices count as equal.
inline constexpr double NEAR_EQUAL_FLOOR = 2.2250738585072014e-308;

// The relative equality of the pattern rules: |a - b| <= f * max(|a|, |b|, floor),
// inclusive. A NaN operand of the maximum is passed over (fmax); a NaN
// difference fails the comparison.
inline bool near_equal(double a, double b, double f) {
    const double scale = std::fmax(std::fmax(std::fabs(a), std::fabs(b)), NEAR_EQUAL_FLOOR);
    return std::fabs(a - b) <= f * scale;
}

// lo <= r <= hi, both bounds included; a NaN or infinite ratio fails.
inline bool within(double r, double lo, double hi) { return lo <= r && r <= hi; }

// The answer of a pattern that has no direction of its own: +1.0 when the
// newest pivot is a swing low, -1.0 when it is a swing high.
inline double sign_from_newest(std::span<const SwingPivot> p) {
    return p.back().kind > 0.0 ? -1.0 : 1.0;
}

inline bool newest_is_high(std::span<const SwingPivot> p) { return p.back().kind > 0.0; }

}  // namespace swing

template <class Rule>
class SwingPattern {
public:
    static constexpr std::size_t PIVOTS = Rule::PIVOTS;
    static_assert(PIVOTS >= 1);

    static Result<SwingPattern> create() { return SwingPattern(); }

    // The candle is validated by the caller; only its high and low are read.
    OptDouble update(const Candle& c) { return step(c.high, c.low); }

    // Every bar gets the candle checks (no volume column); the first bad bar
    // ends the call with InvalidCandle after the bars before it were fed.
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out) {
        return ohlc_batch([this](const Candle& c) { return step(c.high, c.low); }, open, high,
                          low, close, out);
    }

    void reset() {
        tracker_.reset();
        ready_ = false;
    }
    const char* name() const { return Rule::NAME; }
    bool is_ready() const { return ready_; }
    // The first pivot needs two bars and each further one at least one more.
    std::uint64_t warmup_period() const { return PIVOTS + 1; }

    const SwingTracker& tracker() const { return tracker_; }

    static constexpr const char* LENGTH_MESSAGE = "open, high, low, close must be equal length";

private:
    SwingPattern() : tracker_(SWING_REVERSAL_FRACTION, PIVOTS) {}

    OptDouble step(double high, double low) {
        const bool fired = swing_update(tracker_, high, low);
        if (tracker_.pivots.size() < PIVOTS) return std::nullopt;
        ready_ = true;
        if (!fired) return 0.0;
        return Rule::evaluate(std::span<const SwingPivot>(tracker_.pivots.data(), PIVOTS));
    }

    SwingTracker tracker_;
    bool ready_ = false;  // the pivot list has been full since construction or reset
};

}  // namespace tavelo
