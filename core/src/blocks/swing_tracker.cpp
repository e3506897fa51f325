#include "tavelo/blocks/swing_tracker.hpp"

namespace tavelo {

namespace {

void push_pivot(SwingTracker& t, SwingPivot p) {
    t.pivots.push_back(p);
    if (t.pivots.size() > t.max_pivots) t.pivots.erase(t.pivots.begin());
}

}  // namespace

bool swing_update(SwingTracker& t, double high, double low) {
    const std::uint64_t i = t.bar_count;
    t.bar_count += 1;
    if (!t.leg) {
        // The first leg always rises, so the first pivot is a swing high.
        t.leg = SwingLeg{1.0, high, i};
        return false;
    }
    SwingLeg& leg = *t.leg;
    if (leg.direction > 0.0) {
        // A bar that extends the leg is not tested for a reversal; an equal high
        // leaves the extreme with the earliest bar that reached it.
        if (high > leg.extreme) {
            leg.extreme = high;
            leg.extreme_index = i;
            return false;
        }
        const double threshold = (1.0 - t.reversal) * leg.extreme;
        if (low <= threshold) {
            push_pivot(t, SwingPivot{leg.extreme, 1.0, leg.extreme_index});
            leg = SwingLeg{-1.0, low, i};
            return true;
        }
        return false;
    }
    if (low < leg.extreme) {
        leg.extreme = low;
        leg.extreme_index = i;
        return false;
    }
    const double threshold = (t.reversal + 1.0) * leg.extreme;
    if (high >= threshold) {
        push_pivot(t, SwingPivot{leg.extreme, -1.0, leg.extreme_index});
        leg = SwingLeg{1.0, high, i};
        return true;
    }
    return false;
}

}  // namespace tavelo
