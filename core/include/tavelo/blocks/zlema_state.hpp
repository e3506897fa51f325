// The zero-lag exponential average: an exponential average of period n fed
// with the de-lagged value 2 x - x[lag], lag = (n - 1) / 2 inputs back.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct ZlemaState {
    FixedRing<double> window;  // the last lag + 1 finite inputs, oldest first
    EmaState average;          // average of the de-lagged values, period n
    std::uint64_t period = 1;  // n, validated by the caller (1..MAX_PERIOD)
    std::uint64_t lag = 0;     // (n - 1) >> 1

    // n must already be validated (1..MAX_PERIOD); the ring holds at most n values.
    explicit ZlemaState(std::uint64_t n = 1)
        : window(((n - 1) >> 1) + 1), average(n), period(n), lag((n - 1) >> 1) {}

    bool ready() const { return average.seeded; }
    // n + lag: the finite input that gives the first value.
    std::uint64_t warmup() const { return period + lag; }
    void reset() {
        window.clear();
        average.reset();
    }
};

inline OptDouble zlema_update(ZlemaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    if (s.window.full()) s.window.pop_front();
    s.window.push_back(x);
    if (!s.window.full()) return std::nullopt;
    // The input lag steps back (x itself when lag is 0); 2 x - o rounded once,
    // so 2 x cannot overflow on its own.
    const double y = std::fma(x, 2.0, -s.window.front());
    if (!finite(y)) return std::nullopt;
    return ema_stage_update(s.average, y);
}

}  // namespace tavelo
