// The Chande momentum step: the balance of up and down moves over the last n
// price changes, scaled to -100..100. CMO wraps one; VIDYA embeds one.
#pragma once

#include <cstdint>
#include <optional>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

struct CmoMove {
    double up = 0.0;
    double down = 0.0;
};

struct CmoState {
    std::optional<double> prev;    // the last finite input
    std::optional<double> value;   // the last output
    FixedRing<CmoMove> window;     // (up, down) of the last `period` changes, oldest first
    std::uint64_t period = 1;      // n, validated by the caller (1..MAX_PERIOD)
    // Running sums of the components in the window, added and subtracted term by
    // term; a window of zero moves sums to exactly 0.0, not to the residue of the
    // moves that left it.
    GuardedSum sum_up;
    GuardedSum sum_down;

    explicit CmoState(std::uint64_t n = 1) : window(n), period(n) {}

    void reset() {
        prev.reset();
        value.reset();
        window.clear();
        sum_up.reset();
        sum_down.reset();
    }
};

// One finite input: a value once `period` changes are held (from the
// (period + 1)-th finite input on); nothing while priming or for NaN/inf,
// which leaves the state untouched.
std::optional<double> cmo_update(CmoState& s, double x);

}  // namespace tavelo
