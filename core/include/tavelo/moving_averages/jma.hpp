// JMA: a low-lag three-stage recursive filter (exponential stage, phase-weighted
// detrended stage, second-order smoothing) with constants fixed at construction.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Jma {
public:
    static Result<Jma> create(std::uint64_t period, double phase, std::uint32_t power);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        value_.reset();
        e0_ = e1_ = e2_ = 0.0;
    }
    const char* name() const { return "JMA"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }

    std::uint64_t period() const { return period_; }
    double phase() const { return phase_; }
    std::uint32_t power() const { return power_; }

private:
    Jma(std::uint64_t period, double phase, double beta, double alpha, double phase_ratio,
        std::uint32_t power)
        : period_(period), phase_(phase), beta_(beta), alpha_(alpha), phase_ratio_(phase_ratio),
          power_(power) {}

    OptDouble value_;
    std::uint64_t period_;
    double phase_;
    double beta_;         // 0.45 (period - 1) / (0.45 (period - 1) + 2)
    double alpha_;        // beta to the power `power`
    double phase_ratio_;  // phase / 100 + 1.5, within [0.5, 2.5]
    double e0_ = 0.0;
    double e1_ = 0.0;
    double e2_ = 0.0;
    std::uint32_t power_;
};

}  // namespace tavelo
