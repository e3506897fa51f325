/*
 * Computes order-based statistics over a rolling window: a chosen quantile, the interquartile
 * range, the median absolute deviation and the percentile rank of the newest value. Each update
 * drops a non-finite input before it reaches the window, pushes the rest, and answers only once
 * the window is full. The first three read a window kept in sorted order, while the rank scans a
 * plain ring.
 */
#include "tavelo/statistics/rank_statistics.hpp"

#include "tavelo/blocks/sorted_abs_deviations.hpp"

namespace tavelo {

Result<RollingQuantile> RollingQuantile::create(std::uint64_t period, double quantile) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    // The finite test is what rejects NaN, since both range comparisons are false for it; the ends
    // 0.0 and 1.0 are allowed.
    if (!finite(quantile) || quantile < 0.0 || quantile > 1.0)
        return fail(CoreError::invalid_parameter("rolling quantile must be a finite value in [0.0, 1.0]"));
    return RollingQuantile(period, quantile);
}

OptDouble RollingQuantile::update(double x) {
    if (!finite(x)) return std::nullopt;
    sorted_window_push(window_, x);
    if (!sorted_window_is_full(window_)) return std::nullopt;
    return sorted_window_quantile(window_, quantile_);
}

void RollingQuantile::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

Result<RollingIqr> RollingIqr::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return RollingIqr(period);
}

OptDouble RollingIqr::update(double x) {
    if (!finite(x)) return std::nullopt;
    sorted_window_push(window_, x);
    if (!sorted_window_is_full(window_)) return std::nullopt;
    const double q1 = sorted_window_quantile(window_, 0.25);
    const double q3 = sorted_window_quantile(window_, 0.75);
    return q3 - q1;
}

void RollingIqr::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

Result<MedianAbsoluteDeviation> MedianAbsoluteDeviation::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return MedianAbsoluteDeviation(period);
}

OptDouble MedianAbsoluteDeviation::update(double x) {
    if (!finite(x)) return std::nullopt;
    sorted_window_push(window_, x);
    if (!sorted_window_is_full(window_)) return std::nullopt;
    const double c = sorted_window_median(window_);
    // The deviations are taken about the median c and must come out sorted, as sorted_median
    // relies on order. For the window 1, 2, 4, 7, 9, c is 4, the deviations are 0, 2, 3, 3, 5 and
    // the answer is 3, with no scaling towards a standard deviation.
    sorted_abs_deviations(sorted_window_sorted(window_), c, deviations_);
    return sorted_median(deviations_);
}

void MedianAbsoluteDeviation::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

Result<RollingPercentileRank> RollingPercentileRank::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return RollingPercentileRank(period);
}

OptDouble RollingPercentileRank::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (values_.full()) values_.pop_front();
    values_.push_back(x);
    if (!values_.full()) return std::nullopt;
    // Ordinary comparison: -0.0 and +0.0 tie, and x counts itself as equal.
    std::uint64_t below = 0, equal = 0;
    values_.for_each([&](double v) {
        if (v < x) ++below;
        else if (v == x) ++equal;
    });
    // Ties count half. If the newest of 1, 3, 5, 3 is the last 3, below is 1 and equal is 2,
    // giving (1 + 1) / 4 * 100 = 50. As x ties with itself, the rank stays strictly between 0 and
    // 100.
    return ((0.5 * static_cast<double>(equal) + static_cast<double>(below)) /
            static_cast<double>(period_)) * 100.0;
}

void RollingPercentileRank::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
