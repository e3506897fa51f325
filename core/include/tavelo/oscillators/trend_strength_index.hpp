// TREND_STRENGTH_INDEX: R-squared of the least-squares line through the last
// `period` values, signed by the line's slope; recomputed from the window.
#pragma once

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class TrendStrengthIndex {
public:
    static Result<TrendStrengthIndex> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { window_.clear(); }
    const char* name() const { return "TrendStrengthIndex"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit TrendStrengthIndex(std::uint64_t period) : window_(period), period_(period) {}

    FixedRing<double> window_;  // the last `period` finite inputs, oldest first
    std::uint64_t period_;
};

}  // namespace tavelo
