// RSX and LaguerreRSI: relative-strength readings from recursive filters
// instead of Wilder averages. Neither allocates beyond its fixed state.
#pragma once

#include <optional>
#include <span>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// RSX: the price change and its magnitude through two identical cascades of
// three double-smoothing stages; their ratio mapped onto 0 to 100.
class Rsx {
public:
    static Result<Rsx> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { *this = Rsx(period_); }
    const char* name() const { return "RSX"; }
    bool is_ready() const { return count_ >= period_; }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t length() const { return period_; }

private:
    explicit Rsx(std::uint64_t period)
        : period_(period),
          alpha_(3.0 / (static_cast<double>(period) + 2.0)),
          one_minus_alpha_(1.0 - alpha_) {}

    OptDouble prev_;
    std::uint64_t period_;
    double alpha_;
    double one_minus_alpha_;
    std::uint64_t count_ = 0;  // price changes processed
    double m1_ = 0.0, m2_ = 0.0, m3_ = 0.0, m4_ = 0.0, m5_ = 0.0, m6_ = 0.0;  // momentum cascade
    double a1_ = 0.0, a2_ = 0.0, a3_ = 0.0, a4_ = 0.0, a5_ = 0.0, a6_ = 0.0;  // absolute cascade
};

// LaguerreRSI: the share of upward steps between adjacent elements of a
// four-element Laguerre filter with damping `gamma`.
class LaguerreRsi {
public:
    static Result<LaguerreRsi> create(double gamma);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "LaguerreRSI"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }

    double gamma() const { return gamma_; }

private:
    explicit LaguerreRsi(double gamma) : gamma_(gamma), one_minus_gamma_(1.0 - gamma) {}

    OptDouble value_;
    double gamma_;
    double one_minus_gamma_;
    double l0_ = 0.0, l1_ = 0.0, l2_ = 0.0, l3_ = 0.0;
    bool initialised_ = false;
};

}  // namespace tavelo
