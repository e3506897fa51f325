// Two measures of how efficiently the price travelled over a window: the
// polarized fractal efficiency and the vertical horizontal filter.
#pragma once

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// POLARIZED_FRACTAL_EFFICIENCY: the straight distance over the zig-zag path of
// the last `period` bars (one unit of time per bar), signed by the net move,
// scaled to -100..100 and smoothed by an exponential average.
class PolarizedFractalEfficiency {
public:
    static Result<PolarizedFractalEfficiency> create(std::uint64_t period, std::uint64_t smoothing);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "PolarizedFractalEfficiency"; }
    bool is_ready() const { return ema_.seeded; }
    std::uint64_t warmup_period() const { return period_ + smoothing_; }

    std::uint64_t period() const { return period_; }
    std::uint64_t smoothing() const { return smoothing_; }

private:
    PolarizedFractalEfficiency(std::uint64_t period, std::uint64_t smoothing)
        : window_(period + 1), steps_(period), ema_(smoothing), period_(period), smoothing_(smoothing) {}

    OptDouble prev_;
    FixedRing<double> window_;  // the last period + 1 prices, oldest first
    FixedRing<double> steps_;   // lengths of the last `period` unit-time steps
    EmaState ema_;
    std::uint64_t period_;
    std::uint64_t smoothing_;
    GuardedSum path_sum_;  // sum of the lengths in steps_
};

// VerticalHorizontalFilter: the range of the last `period` prices over the sum
// of the last `period` absolute price changes.
class VerticalHorizontalFilter {
public:
    static Result<VerticalHorizontalFilter> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "VerticalHorizontalFilter"; }
    bool is_ready() const { return changes_.full(); }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }

private:
    explicit VerticalHorizontalFilter(std::uint64_t period)
        : window_(period), changes_(period), period_(period) {}
    // The state in locals for update's step and batch's loop.
    struct Step;

    OptDouble prev_;
    FixedRing<double> window_;   // the last `period` prices
    FixedRing<double> changes_;  // the last `period` absolute price changes
    std::uint64_t period_;
    GuardedSum change_sum_;      // sum of the values in changes_
};

}  // namespace tavelo
