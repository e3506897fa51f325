// The running window sum of the risk ratios: added to and subtracted from as
// values enter and leave, and summed afresh (oldest first, from 0.0) after every
// `capacity` accepted values, so rounding drift never outlives one window.
// Between those moments the GuardedSum keeps it exactly 0.0 when only zero terms
// are held and rebuilds it once a term that overflowed it has left.
//
// Also the single-series surface of the risk classes (batch is the default
// driver over update, defined next to update by TAVELO_RISK_SERIES_BATCH so the
// driver's loop inlines the step; batch_fast runs the same algorithm).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/indicator.hpp"

#define TAVELO_RISK_SERIES_COMMON(NAME)                                                    \
    void batch(std::span<const double> x, std::span<double> out);                        \
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); } \
    const char* name() const { return NAME; }

// The batch of a class declared with TAVELO_RISK_SERIES_COMMON, written in the
// source file that defines its update.
#define TAVELO_RISK_SERIES_BATCH(Cls)                                        \
    void Cls::batch(std::span<const double> x, std::span<double> out) {      \
        batch_driver(*this, x, out);                                         \
    }

namespace tavelo {

// The held values added oldest first, starting from 0.0.
inline double window_sum_from_zero(const FixedRing<double>& w) {
    double s = 0.0;
    w.for_each([&](double v) { s = s + v; });
    return s;
}

// bar(i, started) for i in [0, n), for a state whose `started` flag, once set by
// a bar, stays set: the bars before it get the flag itself, the rest a local
// that is always true, so the compiler drops the flag's tests from the loop
// that runs almost every bar.
template <class Bar>
void run_after_start(std::size_t n, bool& started, Bar&& bar) {
    std::size_t i = 0;
    for (; i < n && !started; ++i) bar(i, started);
    bool on = true;
    for (; i < n; ++i) bar(i, on);
}

struct PeriodicWindowSum {
    GuardedSum sum;
    std::uint64_t since_exact = 0;  // values entered since the last exact summation

    void reset() {
        sum.reset();
        since_exact = 0;
    }
    double value() const { return sum.sum; }

    // After one value x entered the window w (which already holds it), and
    // `left` (when not null) left it: sum - left, then x + sum, then the count.
    // `nonnegative`: every term of this sum is >= 0; the sum is then rebuilt
    // as well when the term that left, weighed by the terms held, dwarfs it.
    void push(const FixedRing<double>& w, const double* left, double x, bool nonnegative) {
        if (left) {
            if (nonnegative) sum.remove_nonnegative(*left);
            else sum.remove(*left);
        }
        sum.add(x);
        since_exact += 1;
        if (since_exact >= w.capacity()) {
            sum.sum = window_sum_from_zero(w);
            since_exact = 0;
        }
        // No term of these sums is watched: settle's own test is the rest of due().
        sum.settle([&] { return window_sum_from_zero(w); },
                   nonnegative && sum.absorbed_weight_due());
    }
};

}  // namespace tavelo
