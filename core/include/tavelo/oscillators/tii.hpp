// TII: the trend intensity index, the share of the positive deviations of the
// price from its simple average in the total magnitude of the last `dev_period`
// deviations, on a 0 to 100 scale.
#pragma once

#include <utility>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Tii {
public:
    static Result<Tii> create(std::uint64_t sma_period, std::uint64_t dev_period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "TII"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return sma_period_ + dev_period_ - 1; }

    std::pair<std::uint64_t, std::uint64_t> periods() const { return {sma_period_, dev_period_}; }
    std::uint64_t sma_period() const { return sma_period_; }
    std::uint64_t dev_period() const { return dev_period_; }
    OptDouble value() const { return value_; }

private:
    Tii(std::uint64_t sma_period, std::uint64_t dev_period)
        : deviations_(dev_period), sma_(sma_period), sma_period_(sma_period), dev_period_(dev_period) {}

    OptDouble value_;
    FixedRing<double> deviations_;  // the last `dev_period` deviations, oldest first
    SmaState sma_;
    std::uint64_t sma_period_;
    std::uint64_t dev_period_;
    GuardedSum pos_sum_;  // the positive deviations held
    GuardedSum neg_sum_;  // the magnitudes of the negative deviations held
    EqualRun run_;        // the prices equal to the newest one at the end of the stream
};

}  // namespace tavelo
