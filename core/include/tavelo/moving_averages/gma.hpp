// GMA: the geometric mean of the last `period` finite positive inputs, as the
// exponential of their mean natural logarithm.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Gma {
public:
    static Result<Gma> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        window_.clear();
        log_sum_.reset();
        since_resum_ = 0;
    }
    const char* name() const { return "GMA"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit Gma(std::uint64_t period) : window_(period), period_(period) {}

    FixedRing<double> window_;  // logarithms of the accepted inputs, oldest first
    std::uint64_t period_;
    // Running sum of the window; a window of ones (zero logarithms) sums to
    // exactly 0.0, not to the residue of the values that left it.
    GuardedSum log_sum_;
    std::uint64_t since_resum_ = 0;  // accepted inputs since the last exact re-sum
};

}  // namespace tavelo
