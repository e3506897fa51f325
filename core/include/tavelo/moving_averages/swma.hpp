// SWMA: the window weighted by one arch of a sine, heaviest in the middle.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Swma {
public:
    static Result<Swma> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { window_.clear(); }
    const char* name() const { return "SWMA"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    Swma(std::vector<double> weights, std::uint64_t period, double weight_sum)
        : window_(period), weights_(std::move(weights)), period_(period), weight_sum_(weight_sum) {}

    FixedRing<double> window_;     // the last `period` finite inputs
    std::vector<double> weights_;  // sin((i + 1) pi / (period + 1)), index 0 the oldest
    std::uint64_t period_;
    double weight_sum_;
};

}  // namespace tavelo
