// What every candlestick class shares: the candle measures its rule is written
// in, the output codes, the history of previous bars and a ready-made class
// around a pattern rule.
//
// Usage. A pattern over N bars (1..5) is a rule struct and an alias:
//
//   struct EngulfingRule {
//       static constexpr const char* NAME = "Engulfing";
//       static constexpr std::size_t BARS = 2;
//       // prev: the N - 1 previous bars, oldest first (absent when BARS == 1).
//       double operator()(std::span<const Candle> prev, const Candle& cur) const;
//   };
//   using Engulfing = CandlePattern<EngulfingRule>;
//
// CandlePattern<Rule> then offers create(), update(const Candle&) (a double for
// one-bar rules, OptDouble otherwise, none on the first N - 1 bars),
// batch(open, high, low, close, out) with the per-bar candle checks, reset(),
// name(), is_ready(), warmup_period() (= BARS) and rule(). The rule's members
// are its constants; a rule whose call is non-const may keep state of its own
// and then defines `void reset()`, which CandlePattern::reset calls.
// Classes that do not fit (a lookback window, a last answer kept) use the
// measures and CandleHistory directly, and ohlc_batch for their batch.
// The common doji test (range > 0 and body <= 0.1 * range) is doji_test(),
// included here from blocks/doji_test.hpp.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/doji_test.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint
#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// The equal-length text of every candlestick batch.
inline constexpr const char* CANDLE_COLUMNS_MESSAGE = "open, high, low, close must be equal length";

// Output codes of the detectors.
inline constexpr double PATTERN_BULLISH = 1.0;
inline constexpr double PATTERN_BEARISH = -1.0;
inline constexpr double PATTERN_ABSENT = 0.0;

// ---- candle measures, on a candle that passed the candle checks (all finite,
// so range, body and both shadows are never negative)

inline double candle_range(const Candle& c) { return c.high - c.low; }
inline double candle_body(const Candle& c) { return std::fabs(c.close - c.open); }
inline double body_top(const Candle& c) { return c.open > c.close ? c.open : c.close; }
inline double body_bottom(const Candle& c) { return c.open < c.close ? c.open : c.close; }
// Computed as written, never as range minus body minus the other shadow.
inline double upper_shadow(const Candle& c) { return c.high - body_top(c); }
inline double lower_shadow(const Candle& c) { return body_bottom(c) - c.low; }
// The overflow-safe half-sum of open and close.
inline double body_midpoint(const Candle& c) { return safe_midpoint(c.open, c.close); }
inline bool is_bullish(const Candle& c) { return c.close > c.open; }
inline bool is_bearish(const Candle& c) { return c.close < c.open; }
// +1 when close > open, else -1 (so a candle with close = open has sign -1).
inline double body_sign(const Candle& c) {
    constexpr double SIGN[2] = {-1.0, 1.0};
    return SIGN[c.close > c.open ? 1 : 0];
}

// ---- the previous bars of a multi-bar class

// Up to MAX_SLOTS previous candles in fixed slots, oldest first. push() shifts
// every slot one place older and puts the candle in the newest slot; the
// oldest falls out once all slots are filled.
class CandleHistory {
public:
    static constexpr std::size_t MAX_SLOTS = 4;

    // slots: 0..MAX_SLOTS (more is an internal failure).
    explicit CandleHistory(std::size_t slots);

    bool full() const { return filled_ == slots_; }
    std::size_t slots() const { return slots_; }
    std::size_t size() const { return filled_; }
    void push(const Candle& c);
    void clear() { filled_ = 0; }
    // The filled slots, oldest first.
    std::span<const Candle> bars() const { return {bars_.data(), filled_}; }

private:
    std::array<Candle, MAX_SLOTS> bars_{};
    std::size_t slots_ = 0;
    std::size_t filled_ = 0;
};

// ---- a pattern class around a rule

template <class Rule>
class CandlePattern {
public:
    static constexpr std::size_t BARS = Rule::BARS;
    static_assert(BARS >= 1 && BARS <= CandleHistory::MAX_SLOTS + 1);

    static Result<CandlePattern> create() { return CandlePattern(Rule{}); }
    // For a rule with settings (built and checked by the caller).
    static CandlePattern with_rule(const Rule& r) { return CandlePattern(r); }

    // The candle is validated by the caller. One-bar rules always answer.
    auto update(const Candle& c) {
        if constexpr (BARS == 1) {
            ready_ = true;
            return static_cast<double>(rule_(c));
        } else {
            OptDouble v;
            if (history_.full()) {
                ready_ = true;
                v = rule_(history_.bars(), c);
            }
            history_.push(c);
            return v;
        }
    }

    // Each bar gets the candle checks (no volume); the first bad bar ends the
    // call with InvalidCandle after the bars before it were fed.
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out) {
        return ohlc_batch([this](const Candle& c) { return update(c); }, open, high, low, close,
                          out);
    }

    void reset() {
        ready_ = false;
        history_.clear();
        if constexpr (requires(Rule& r) { r.reset(); }) rule_.reset();
    }
    const char* name() const { return Rule::NAME; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return BARS; }

    const Rule& rule() const { return rule_; }

private:
    explicit CandlePattern(const Rule& r) : rule_(r), history_(BARS - 1) {}

    Rule rule_;
    CandleHistory history_;
    bool ready_ = false;  // a value has been produced since construction or reset
};

}  // namespace tavelo
