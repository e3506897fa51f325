// ALMA: a window average with Gaussian weights centred at a fraction `offset`
// of the window, with standard deviation period / sigma positions.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Alma {
public:
    static Result<Alma> create(std::uint64_t period, double offset, double sigma);

    OptDouble update(double x);
    // A window that lies inside a run of finite inputs is weighted there
    // directly (several windows at a time, each summed in its own order); the
    // windows reaching back into the held ones go through update.
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        value_.reset();
        window_.clear();
    }
    const char* name() const { return "ALMA"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }
    double offset() const { return offset_; }
    double sigma() const { return sigma_; }

private:
    Alma(std::vector<double> weights, std::uint64_t period, double offset, double sigma)
        : weights_(std::move(weights)), window_(period), period_(period), offset_(offset),
          sigma_(sigma) {}

    OptDouble value_;
    std::vector<double> weights_;  // normalised, index 0 for the oldest position
    FixedRing<double> window_;     // the last `period` finite inputs
    std::uint64_t period_;
    double offset_;
    double sigma_;
};

}  // namespace tavelo
