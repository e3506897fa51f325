// The DeMark setup count: consecutive closes below (buy) or above (sell) the
// close a fixed number of bars earlier, each count capped at the setup target.
// Every TD setup study (TDSetup, the sequential and combo countdowns, TD lines
// and risk levels) applies this one rule to its own counts.
#pragma once

#include <cstdint>

namespace tavelo {

struct TdSetupCount {
    std::uint64_t buy = 0;   // closes below the earlier close, at most the target
    std::uint64_t sell = 0;  // closes above the earlier close, at most the target

    // One bar: close `c` against the earlier close `e`, both counts capped at `t`.
    // Equal closes clear both counts.
    void apply(double c, double e, std::uint64_t t) {
        if (c < e) {
            buy = buy < t ? buy + 1 : t;
            sell = 0;
        } else if (c > e) {
            sell = sell < t ? sell + 1 : t;
            buy = 0;
        } else {
            buy = 0;
            sell = 0;
        }
    }

    // The buy count, else minus the sell count, else a positive zero.
    double signed_value() const {
        if (buy != 0) return static_cast<double>(buy);
        if (sell != 0) return -static_cast<double>(sell);
        return 0.0;
    }

    void reset() { buy = sell = 0; }
};

}  // namespace tavelo
