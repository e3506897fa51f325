// RMI: Wilder's RSI over the change across `momentum` inputs instead of one.
#pragma once

#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Rmi {
public:
    static Result<Rmi> create(std::uint64_t period, std::uint64_t momentum);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "RMI"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + momentum_; }

    std::uint64_t period() const { return period_; }
    std::uint64_t momentum() const { return momentum_; }

private:
    Rmi(std::uint64_t period, std::uint64_t momentum);

    OptDouble avg_gain_;
    OptDouble avg_loss_;
    OptDouble value_;
    FixedRing<double> momentum_window_;  // the last `momentum` finite inputs, oldest first
    std::vector<double> seed_gains_;     // gains of the first `period` changes
    std::vector<double> seed_losses_;
    std::uint64_t period_;
    std::uint64_t momentum_;
};

}  // namespace tavelo
