// Rank statistics over the last `period` values of one series: the interpolated
// quantile, the interquartile range, the median absolute deviation and the
// percentile rank of the newest value.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/sorted_window.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// The `quantile` order statistic of the window, interpolated between neighbours.
class RollingQuantile {
public:
    static Result<RollingQuantile> create(std::uint64_t period, double quantile);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { sorted_window_clear(window_); }
    const char* name() const { return "RollingQuantile"; }
    bool is_ready() const { return sorted_window_is_full(window_); }
    std::uint64_t warmup_period() const { return window_.capacity; }

    std::uint64_t period() const { return window_.capacity; }
    double quantile() const { return quantile_; }

private:
    RollingQuantile(std::uint64_t n, double q) : window_(n), quantile_(q) {}
    SortedWindow window_;
    double quantile_;
};

// Upper quartile minus lower quartile of the window.
class RollingIqr {
public:
    static Result<RollingIqr> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { sorted_window_clear(window_); }
    const char* name() const { return "RollingIqr"; }
    bool is_ready() const { return sorted_window_is_full(window_); }
    std::uint64_t warmup_period() const { return window_.capacity; }

    std::uint64_t period() const { return window_.capacity; }

private:
    explicit RollingIqr(std::uint64_t n) : window_(n) {}
    SortedWindow window_;
};

// The plain (unscaled) median of the absolute deviations from the window median.
class MedianAbsoluteDeviation {
public:
    static Result<MedianAbsoluteDeviation> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        sorted_window_clear(window_);
        deviations_.clear();
    }
    const char* name() const { return "MedianAbsoluteDeviation"; }
    bool is_ready() const { return sorted_window_is_full(window_); }
    std::uint64_t warmup_period() const { return window_.capacity; }

    std::uint64_t period() const { return window_.capacity; }

private:
    explicit MedianAbsoluteDeviation(std::uint64_t n) : window_(n) { deviations_.reserve(n); }
    SortedWindow window_;
    std::vector<double> deviations_;  // reused by every update
};

// Where the newest value ranks in its window, in percent, ties counted half.
class RollingPercentileRank {
public:
    static Result<RollingPercentileRank> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { values_.clear(); }
    const char* name() const { return "RollingPercentileRank"; }
    bool is_ready() const { return values_.full(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit RollingPercentileRank(std::uint64_t n) : values_(n), period_(n) {}
    FixedRing<double> values_;  // the last `period` values, oldest first
    std::uint64_t period_;
};

}  // namespace tavelo
