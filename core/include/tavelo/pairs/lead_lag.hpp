// Lead-lag cross-correlation (the lag of strongest absolute correlation between
// two series) and the sum-of-squared-differences distance of normalised prices.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/pairs/pair_batch.hpp"

namespace tavelo {

// (lag, correlation): a positive lag means that a leads b.
class LeadLagCrossCorrelation {
public:
    static Result<LeadLagCrossCorrelation> create(std::uint64_t window, std::uint64_t max_lag);
    std::optional<std::tuple<std::int64_t, double>> update(double a, double b);
    // Rows of (lag as a float, correlation).
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset() {
        a_.clear();
        b_.clear();
    }
    const char* name() const { return "LeadLagCrossCorrelation"; }
    bool is_ready() const { return a_.full(); }
    std::uint64_t warmup_period() const { return a_.capacity(); }
    std::uint64_t window() const { return window_; }
    std::uint64_t max_lag() const { return max_lag_; }

private:
    LeadLagCrossCorrelation(std::uint64_t window, std::uint64_t max_lag)
        : a_(window + 2 * max_lag), b_(window + 2 * max_lag), window_(window), max_lag_(max_lag) {}
    // Correlation of `window` values of A from start_a with those of B from start_b.
    double correlation(std::size_t start_a, std::size_t start_b) const;
    FixedRing<double> a_;
    FixedRing<double> b_;
    std::uint64_t window_;
    std::uint64_t max_lag_;
};

// Sum of squared differences of a / a0 and b / b0 over the window, with (a0, b0)
// the oldest pair in it.
class DistanceSsd {
public:
    static Result<DistanceSsd> create(std::uint64_t period);
    OptDouble update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset() { window_.clear(); }
    const char* name() const { return "DistanceSsd"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return window_.capacity(); }
    std::uint64_t period() const { return window_.capacity(); }

private:
    explicit DistanceSsd(std::uint64_t n) : window_(n) {}
    FixedRing<std::pair<double, double>> window_;
};

}  // namespace tavelo
