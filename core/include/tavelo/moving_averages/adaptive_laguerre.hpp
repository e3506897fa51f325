// AdaptiveLaguerre: a four-stage Laguerre filter whose coefficient is the median
// of the last (up to five) tracking errors normalised to the range of the last
// `period` errors.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class AdaptiveLaguerre {
public:
    static Result<AdaptiveLaguerre> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "AdaptiveLaguerre"; }
    bool is_ready() const { return errors_.full(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit AdaptiveLaguerre(std::uint64_t period) : errors_(period), period_(period) {}
    void adapt(double err);

    OptDouble value_;  // the last output, kept during the warm-up too
    FixedRing<double> errors_;     // the last `period` tracking errors
    std::uint64_t period_;
    double l0_ = 0.0, l1_ = 0.0, l2_ = 0.0, l3_ = 0.0;
    double alpha_ = 1.0;
    std::array<double, 5> recent_{};  // the last up to five normalised errors, oldest first
    std::uint64_t recent_count_ = 0;
};

}  // namespace tavelo
