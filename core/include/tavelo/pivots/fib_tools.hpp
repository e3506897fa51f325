// The Fibonacci tools over confirmed swing pivots. Each object owns one swing
// tracker (reversal fraction SWING_REVERSAL_FRACTION) keeping the newest 2, 3
// or 6 pivots, and after every bar reads its levels off the pivots held at that
// moment: retracement, extension and golden-pocket levels of the newest leg,
// fan and arc lines and time zones that also move with the current bar, the
// projection and channel of three pivots, the densest cluster of retracement
// levels over up to five legs, and the retracement of the largest leg.
//
// All ten share one shape, FibTool<Rule>; a rule gives the pivot capacity, the
// pivots needed for an answer, the warm-up, the name, the column count and the
// levels.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/swing_tracker.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// The current bar index: the bar just fed (0 before any bar).
inline std::uint64_t fib_current_bar(const SwingTracker& t) {
    return t.bar_count == 0 ? 0 : t.bar_count - 1;
}

// A bar-index difference as the float the formulas divide by.
inline double bar_span(std::uint64_t later, std::uint64_t earlier) {
    return static_cast<double>(later - earlier);
}

template <class Rule>
class FibTool {
public:
    static constexpr std::size_t K = Rule::COLUMNS;
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";

    static Result<FibTool> create() { return FibTool(); }

    // The levels after this bar, or none while too few pivots are held. The
    // candle is validated by the caller; only its high and low are read.
    std::optional<std::array<double, K>> update(const Candle& c) { return step(c.high, c.low); }

    // Rows of K levels for the columns (NaN rows while not ready). A row (high,
    // low) is checked as the candle (m, high, low, m, 0) with m the overflow-safe
    // midpoint of high and low; the first bad row ends the call with
    // InvalidCandle after the rows before it were fed.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);

    void reset() { tracker_.reset(); }
    const char* name() const { return Rule::NAME; }
    bool is_ready() const { return tracker_.pivots.size() >= Rule::NEEDED; }
    std::uint64_t warmup_period() const { return Rule::WARMUP; }

private:
    FibTool() : tracker_(SWING_REVERSAL_FRACTION, Rule::CAPACITY) {}

    std::optional<std::array<double, K>> step(double high, double low) {
        swing_update(tracker_, high, low);
        if (tracker_.pivots.size() < Rule::NEEDED) return std::nullopt;
        return Rule::levels(tracker_);
    }

    SwingTracker tracker_;
};

// The seven retracement levels of a leg: newer + r * (older - newer) for
// r = 0, 0.236, 0.382, 0.5, 0.618, 0.786, 1.
std::array<double, 7> retracement_levels(double older, double newer);

struct FibRetracementRule {
    static constexpr std::size_t CAPACITY = 2, NEEDED = 2, WARMUP = 2, COLUMNS = 7;
    static constexpr const char* NAME = "FibRetracement";
    static std::array<double, 7> levels(const SwingTracker& t);
};
struct FibExtensionRule {
    static constexpr std::size_t CAPACITY = 2, NEEDED = 2, WARMUP = 2, COLUMNS = 5;
    static constexpr const char* NAME = "FibExtension";
    static std::array<double, 5> levels(const SwingTracker& t);
};
struct GoldenPocketRule {
    static constexpr std::size_t CAPACITY = 2, NEEDED = 2, WARMUP = 2, COLUMNS = 3;
    static constexpr const char* NAME = "GoldenPocket";
    static std::array<double, 3> levels(const SwingTracker& t);
};
struct FibFanRule {
    static constexpr std::size_t CAPACITY = 2, NEEDED = 2, WARMUP = 2, COLUMNS = 3;
    static constexpr const char* NAME = "FibFan";
    static std::array<double, 3> levels(const SwingTracker& t);
};
struct FibArcsRule {
    static constexpr std::size_t CAPACITY = 2, NEEDED = 2, WARMUP = 2, COLUMNS = 3;
    static constexpr const char* NAME = "FibArcs";
    static std::array<double, 3> levels(const SwingTracker& t);
};
// Ready from the first pivot, but its warm-up is still given as 2.
struct FibTimeZonesRule {
    static constexpr std::size_t CAPACITY = 2, NEEDED = 1, WARMUP = 2, COLUMNS = 2;
    static constexpr const char* NAME = "FibTimeZones";
    static std::array<double, 2> levels(const SwingTracker& t);
};
struct FibProjectionRule {
    static constexpr std::size_t CAPACITY = 3, NEEDED = 3, WARMUP = 3, COLUMNS = 4;
    static constexpr const char* NAME = "FibProjection";
    static std::array<double, 4> levels(const SwingTracker& t);
};
struct FibChannelRule {
    static constexpr std::size_t CAPACITY = 3, NEEDED = 3, WARMUP = 3, COLUMNS = 4;
    static constexpr const char* NAME = "FibChannel";
    static std::array<double, 4> levels(const SwingTracker& t);
};
struct FibConfluenceRule {
    static constexpr std::size_t CAPACITY = 6, NEEDED = 3, WARMUP = 3, COLUMNS = 2;
    static constexpr const char* NAME = "FibConfluence";
    static std::array<double, 2> levels(const SwingTracker& t);
};
struct AutoFibRule {
    static constexpr std::size_t CAPACITY = 6, NEEDED = 2, WARMUP = 2, COLUMNS = 7;
    static constexpr const char* NAME = "AutoFib";
    static std::array<double, 7> levels(const SwingTracker& t);
};

using FibRetracement = FibTool<FibRetracementRule>;
using FibExtension = FibTool<FibExtensionRule>;
using GoldenPocket = FibTool<GoldenPocketRule>;
using FibFan = FibTool<FibFanRule>;
using FibArcs = FibTool<FibArcsRule>;
using FibTimeZones = FibTool<FibTimeZonesRule>;
using FibProjection = FibTool<FibProjectionRule>;
using FibChannel = FibTool<FibChannelRule>;
using FibConfluence = FibTool<FibConfluenceRule>;
using AutoFib = FibTool<AutoFibRule>;

extern template class FibTool<FibRetracementRule>;
extern template class FibTool<FibExtensionRule>;
extern template class FibTool<GoldenPocketRule>;
extern template class FibTool<FibFanRule>;
extern template class FibTool<FibArcsRule>;
extern template class FibTool<FibTimeZonesRule>;
extern template class FibTool<FibProjectionRule>;
extern template class FibTool<FibChannelRule>;
extern template class FibTool<FibConfluenceRule>;
extern template class FibTool<AutoFibRule>;

}  // namespace tavelo
