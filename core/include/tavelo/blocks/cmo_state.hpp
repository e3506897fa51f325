// The Chande momentum step: the balance of up and down moves over the last n
// price changes, scaled to -100..100. CMO wraps one; VIDYA embeds one.
#pragma once

#include <cstdint>
#include <optional>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_lanes.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct CmoMove {
    double up = 0.0;
    double down = 0.0;
};

struct CmoState {
    OptDouble prev;    // the last finite input
    OptDouble value;   // the last output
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
inline OptDouble cmo_update(CmoState& s, double x) {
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
        s.sum_up.remove_nonnegative_watched(old.up);
        s.sum_down.remove_nonnegative_watched(old.down);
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

// The oscillator of the sums up and down, as cmo_update answers it.
inline double cmo_ratio(double up, double down) {
    const double total = up + down;
    return (total == 0.0) ? 0.0 : ((up - down) * 100.0) / total;
}

// cmo_ratio of two steps' sums, first and second (up, down) as short_steps
// hands them over, the two divisions in one vector operation. The sums are
// finite and not negative: a total of 0 (both sums 0) gives 0 / 0, NaN,
// masked to +0 as cmo_ratio answers; any other total divides as it is.
// (Neither divides by a subnormal, which would cost many times an ordinary
// division, and flat windows, whose total is 0, are common.)
[[gnu::always_inline]] inline detail::f64x2 cmo_ratio_pair(detail::f64x2 first,
                                                           detail::f64x2 second) {
    using detail::f64x2;
    using detail::m64x2;
    const f64x2 hundred = {100.0, 100.0};
    const f64x2 up = __builtin_shuffle(first, second, m64x2{0, 2});
    const f64x2 down = __builtin_shuffle(first, second, m64x2{1, 3});
    const f64x2 total = up + down;
    const f64x2 ratio = ((up - down) * hundred) / total;
    return detail::lanes_pick(detail::lanes_eq(total, 0.0), f64x2{}, ratio);
}

// A CmoState in locals for a batch loop: step is exactly cmo_update for a
// finite x, with the previous input, the ring indices and the two sums held
// here (in registers once inlined) and written back by store().
class CmoLocal {
public:
    explicit CmoLocal(CmoState& s)
        : s_(s), buf_(s.window.data()), cap_(s.window.capacity()), head_(s.window.head()),
          len_(s.window.size()), sums_(std::array<GuardedSum, 2>{s.sum_up, s.sum_down}),
          has_prev_(s.prev.has_value()), prev_(s.prev.value_or(0.0)),
          has_value_(s.value.has_value()), value_(s.value.value_or(0.0)) {}

    // x finite: whether a value is out (then in v).
    [[gnu::always_inline]] bool step(double x, double& v) {
        if (!has_prev_) {
            has_prev_ = true;
            prev_ = x;
            return false;
        }
        const double d = x - prev_;
        prev_ = x;
        const CmoMove m{d > 0.0 ? d : 0.0, d < 0.0 ? -d : 0.0};
        CmoMove old{};
        if (ring_push_local(buf_, cap_, head_, len_, m, old)) {
            sums_.remove_nonnegative_watched(0, old.up);
            sums_.remove_nonnegative_watched(1, old.down);
        }
        sums_.add(0, m.up);
        sums_.add(1, m.down);
        sums_.settle_all([&](std::size_t k) { return resum(k); });
        if (len_ < s_.period) return false;
        const double up = sums_.sum[0];
        const double down = sums_.sum[1];
        const double total = up + down;
        v = (total == 0.0) ? 0.0 : ((up - down) * 100.0) / total;
        has_value_ = true;
        value_ = v;
        return true;
    }

    // Whether inputs x[a, b) may take short_steps: a value is out, no huge
    // move is held, and the previous input and every input of the chunk are
    // finite and small, so no move can be huge and neither sum non-finite.
    bool short_applies(const double* x, std::size_t a, std::size_t b) const {
        const auto small = [x](auto at) {
            const auto v = bar_col(x, at);
            return (v <= SMALL_INPUT) & (v >= -SMALL_INPUT);
        };
        return has_value_ && len_ == cap_ && GuardedLanes<2>::applies(sums_) &&
               std::fabs(prev_) <= SMALL_INPUT && bars_pass(a, b, small);
    }

    // step over x[a, b) where short_applies: the up and down halves of a move
    // and of the sums side by side in two lanes. Each step's sums (up, down)
    // go to pair(j, sums of j, sums of j + 1) two steps at a time, a last odd
    // one to one(j, sums of j); every step has a value.
    template <class Pair, class One>
    [[gnu::always_inline]] void short_steps(const double* x, std::size_t a, std::size_t b,
                                            Pair&& pair, One&& one) {
        using detail::f64x2;
        GuardedLanePair lanes(sums_, cap_);
        CmoMove* const buf = buf_;
        CmoMove* const end = buf_ + cap_;
        CmoMove* slot = buf_ + head_;  // the oldest move's, where the next goes
        double prev = prev_;
        // The step whose move goes to *at, the slot after it the oldest.
        const auto move_in = [&](double v, CmoMove* at) __attribute__((always_inline)) {
            const f64x2 zero = {0.0, 0.0};
            const double d = v - prev;
            prev = v;
            // (max(0, d), max(0, -d)): a zero change is the pair (+0, +0).
            const f64x2 move = detail::lanes_max(f64x2{d, -d}, zero);
            const f64x2 old = {at->up, at->down};
            *at = CmoMove{move[0], move[1]};
            // Summed here, not by a call: the loop's values stay in registers.
            lanes.step(old, move, [&](std::size_t k) __attribute__((always_inline)) {
                return sum_from(at + 1 == end ? buf : at + 1, k);
            });
            return lanes.sum;
        };
        const auto next = [&](CmoMove* at) { return at + 1 == end ? buf : at + 1; };
        std::size_t j = a;
        for (; b - j >= 2; j += 2) {
            CmoMove* const second_slot = slot + 1 == end ? buf : slot + 1;
            const f64x2 first = move_in(x[j], slot);
            pair(j, first, move_in(x[j + 1], second_slot));
            slot = next(second_slot);
        }
        if (j < b) {
            one(j, move_in(x[j], slot));
            slot = next(slot);
        }
        const std::size_t head = static_cast<std::size_t>(slot - buf);
        lanes.store(sums_);
        head_ = head;
        prev_ = prev;
        value_ = cmo_ratio(lanes.sum[0], lanes.sum[1]);
    }

    void store() {
        s_.window.set_indices(head_, len_);
        std::array<GuardedSum, 2> g{s_.sum_up, s_.sum_down};
        sums_.store(g);
        s_.sum_up = g[0];
        s_.sum_down = g[1];
        if (has_prev_) s_.prev = prev_;
        if (has_value_) s_.value = value_;
    }

private:
    // The held moves' component k summed oldest first from 0.0, as cmo_update
    // rebuilds a sum.
    [[gnu::noinline]] double resum(std::size_t k) const { return sum_from(buf_ + head_, k); }
    // The same over the full ring whose oldest move is *oldest.
    [[gnu::always_inline]] double sum_from(const CmoMove* oldest, std::size_t k) const {
        double t = 0.0;
        const CmoMove* q = oldest;
        for (std::size_t j = 0; j < len_; ++j, q = (q + 1 == buf_ + cap_) ? buf_ : q + 1)
            t = t + (k == 0 ? q->up : q->down);
        return t;
    }

    CmoState& s_;
    CmoMove* buf_;
    std::size_t cap_, head_, len_;
    GuardedSumsLocal<2> sums_;
    bool has_prev_;
    double prev_;
    bool has_value_;
    double value_;
};

}  // namespace tavelo
