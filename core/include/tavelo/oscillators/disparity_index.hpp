// DisparityIndex: how far the latest price stands from its simple average, in
// percent of that average.
#pragma once

#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class DisparityIndex {
public:
    static Result<DisparityIndex> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { sma_.reset(); }
    const char* name() const { return "DisparityIndex"; }
    bool is_ready() const { return sma_.full(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit DisparityIndex(std::uint64_t period) : sma_(period), period_(period) {}

    SmaState sma_;
    std::uint64_t period_;
};

}  // namespace tavelo
