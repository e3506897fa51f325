/*
 * Smooths a series as a level plus a trend and answers their sum, a forecast one step ahead. Two
 * finite inputs are needed before the first answer.
 */
#include "tavelo/moving_averages/holt_winters.hpp"

namespace tavelo {

Result<HoltWinters> HoltWinters::create(double alpha, double beta) {
    // Written so that NaN fails too.
    if (!(alpha > 0.0 && alpha <= 1.0))
        return fail(CoreError::invalid_period("HoltWinters alpha must be in (0.0, 1.0]"));
    if (!(beta > 0.0 && beta <= 1.0))
        return fail(CoreError::invalid_period("HoltWinters beta must be in (0.0, 1.0]"));
    return HoltWinters(alpha, beta);
}

OptDouble HoltWinters::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (smoothed_) {
        const double l = smoothed_->first;
        const double t = smoothed_->second;
        const double l2 = ((l + t) * (1.0 - alpha_)) + (x * alpha_);
        // The trend follows the change in level, so it needs the old l. With both factors 0.5,
        // level 10, trend 2 and x = 14, the level becomes 13, the trend 2.5 and the answer 15.5.
        const double t2 = ((1.0 - beta_) * t) + ((l2 - l) * beta_);
        smoothed_.emplace(l2, t2);
        return t2 + l2;
    }
    if (first_) {
        // The first two inputs seed a straight line: the answer is 2x - first.
        const double t = x - *first_;
        smoothed_.emplace(x, t);
        return x + t;
    }
    first_ = x;
    return std::nullopt;
}

void HoltWinters::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
