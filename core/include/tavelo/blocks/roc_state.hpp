// The rate-of-change record: the last n + 1 finite inputs, so that each new
// input meets the one n inputs before it. ROC, ROCP, ROCR, ROCR100 and MOM
// answer from it, and KST, Coppock and other studies embed it.
#pragma once

#include <cstdint>
#include <optional>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct RocState {
    OptDouble last;  // the last result answered
    FixedRing<double> window;    // the last at most n + 1 finite inputs, oldest first
    std::uint64_t period;        // n, validated by the owner (1..MAX_PERIOD)

    explicit RocState(std::uint64_t n = 1) : window(n + 1), period(n) {}

    bool full() const { return window.full(); }
    void reset() {
        last.reset();
        window.clear();
    }
};

// Takes in a finite x (the oldest value leaves once n + 1 are held) and answers
// the value n inputs back once the window is full; none while it fills and for
// a non-finite x, which changes nothing.
inline OptDouble roc_push(RocState& s, double x) {
    if (!finite(x)) return std::nullopt;
    if (s.window.full()) s.window.pop_front();
    s.window.push_back(x);
    if (!s.window.full()) return std::nullopt;
    return s.window.front();
}

// The percentage change from `old` to x: difference, divided by old, times
// 100; exactly 0 when old is zero of either sign.
inline double roc_percent(double x, double old) {
    if (old == 0.0) return 0.0;
    return (x - old) / old * 100.0;
}

// The ROC rule: one input through the record, its percentage change stored as
// the record's last result.
inline OptDouble roc_update(RocState& s, double x) {
    const auto old = roc_push(s, x);
    if (!old) return std::nullopt;
    const double r = roc_percent(x, *old);
    s.last = r;
    return r;
}

}  // namespace tavelo
