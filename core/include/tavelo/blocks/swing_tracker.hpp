// The swing tracker: follows a bar series as alternating rising and falling legs
// and confirms a swing pivot whenever price reverses by a fixed fraction from the
// current leg's extreme. The chart-pattern and Fibonacci classes embed one and read
// its pivot list.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace tavelo {

// The reversal fraction every user of the tracker builds it with.
inline constexpr double SWING_REVERSAL_FRACTION = 0.05;

struct SwingPivot {
    double price;         // the extreme price of the leg that ended
    double kind;          // +1.0 swing high (a rising leg ended), -1.0 swing low
    std::uint64_t index;  // the bar index at which that extreme was set
};

struct SwingLeg {
    double direction;             // +1.0 rising, -1.0 falling
    double extreme;               // highest high of a rising leg, lowest low of a falling one
    std::uint64_t extreme_index;  // bar index of that extreme
};

struct SwingTracker {
    std::optional<SwingLeg> leg;     // absent until the first bar
    std::vector<SwingPivot> pivots;  // confirmed pivots, oldest first, at most max_pivots
    double reversal = SWING_REVERSAL_FRACTION;
    std::uint64_t max_pivots = 0;
    std::uint64_t bar_count = 0;     // bars seen; also the index of the next bar

    SwingTracker(double reversal_fraction, std::uint64_t max_pivot_count)
        : reversal(reversal_fraction), max_pivots(max_pivot_count) {}

    // No leg, no pivots (their storage stays), bar count 0.
    void reset() {
        leg.reset();
        pivots.clear();
        bar_count = 0;
    }
};

// Processes one bar of finite, validated prices; true exactly when this bar
// confirmed a new pivot (the pivot list then ends with it).
bool swing_update(SwingTracker& t, double high, double low);

}  // namespace tavelo
