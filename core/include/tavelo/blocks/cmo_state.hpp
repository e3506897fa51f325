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
inline std::optional<double> cmo_update(CmoState& s, double x) {
    if (!finite(x)) return std::nullopt;
    if (!s.prev) {
        s.prev = x;
        return std::nullopt;
    }
    const double d = x - *s.prev;
    s.prev = x;
    if (s.window.full()) {
        const CmoMove old = s.window.front();
        s.window.pop_front();
        s.sum_up.remove_nonnegative(old.up);
        s.sum_down.remove_nonnegative(old.down);
    }
    // A zero change is the pair (+0, +0).
    const CmoMove m{d > 0.0 ? d : 0.0, d < 0.0 ? -d : 0.0};
    s.window.push_back(m);
    s.sum_up.add(m.up);
    s.sum_down.add(m.down);
    // Once the new move is in: a sum whose window holds no non-zero term is
    // exactly 0.0, and one left non-finite or dwarfed by a move that has since
    // left is rebuilt from the moves held. Otherwise the sums keep their plain
    // subtract-then-add arithmetic. The two sums of the ratio rebuild together.
    const bool rebuild = GuardedSum::any_due(s.sum_up, s.sum_down);
    s.sum_up.settle(
        [&] {
            double t = 0.0;
            s.window.for_each([&](const CmoMove& w) { t = t + w.up; });
            return t;
        },
        rebuild);
    s.sum_down.settle(
        [&] {
            double t = 0.0;
            s.window.for_each([&](const CmoMove& w) { t = t + w.down; });
            return t;
        },
        rebuild);
    if (s.window.size() < s.period) return std::nullopt;
    const double up = s.sum_up.sum;
    const double down = s.sum_down.sum;
    const double total = up + down;
    const double v = (total == 0.0) ? 0.0 : ((up - down) * 100.0) / total;
    s.value = v;
    return v;
}

}  // namespace tavelo
