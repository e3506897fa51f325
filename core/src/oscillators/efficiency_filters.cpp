#include "tavelo/oscillators/efficiency_filters.hpp"

#include <cmath>

namespace tavelo {

Result<PolarizedFractalEfficiency> PolarizedFractalEfficiency::create(std::uint64_t period,
                                                                      std::uint64_t smoothing) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (auto ok = check_period(smoothing); !ok) return fail(ok.error());
    return PolarizedFractalEfficiency(period, smoothing);
}

OptDouble PolarizedFractalEfficiency::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (prev_) {
        const double d = x - *prev_;
        const double s = std::sqrt(std::fma(d, d, 1.0));
        // The new length goes in before the oldest one comes off.
        path_sum_.add(s);
        if (steps_.full()) {
            const double o = steps_.front();
            steps_.pop_front();
            path_sum_.remove_nonnegative(o);
        }
        steps_.push_back(s);
        path_sum_.settle([&] {
            double sum = 0.0;
            steps_.for_each([&](double v) { sum = sum + v; });
            return sum;
        });
    }
    prev_ = x;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    const double delta = x - window_.front();
    const double factor = delta > 0.0 ? 100.0 : (delta < 0.0 ? -100.0 : 0.0);
    const double n = static_cast<double>(period_);
    const double straight = std::sqrt(std::fma(delta, delta, n * n));
    const double raw = (straight * factor) / path_sum_.sum;
    if (!finite(raw)) return std::nullopt;
    return ema_stage_update(ema_, raw);
}

void PolarizedFractalEfficiency::reset() {
    prev_.reset();
    window_.clear();
    steps_.clear();
    ema_.reset();
    path_sum_.reset();
}

Result<VerticalHorizontalFilter> VerticalHorizontalFilter::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return VerticalHorizontalFilter(period);
}

OptDouble VerticalHorizontalFilter::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (prev_) {
        // The old change comes off before the new one goes in.
        if (changes_.full()) {
            change_sum_.remove_nonnegative_watched(changes_.front());
            changes_.pop_front();
        }
        const double a = std::fabs(x - *prev_);
        changes_.push_back(a);
        change_sum_.add(a);
        change_sum_.settle([&] {
            double sum = 0.0;
            changes_.for_each([&](double v) { sum = sum + v; });
            return sum;
        });
    }
    prev_ = x;
    if (!window_.full() || !changes_.full()) return std::nullopt;
    double hi = window_.front();
    double lo = window_.front();
    window_.for_each([&](double v) {
        if (v > hi) hi = v;
        if (v < lo) lo = v;
    });
    if (change_sum_.sum == 0.0) return 0.0;
    return (hi - lo) / change_sum_.sum;
}

void VerticalHorizontalFilter::reset() {
    prev_.reset();
    window_.clear();
    changes_.clear();
    change_sum_.reset();
}

void PolarizedFractalEfficiency::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

void VerticalHorizontalFilter::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
