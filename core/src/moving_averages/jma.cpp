/*
 * Smooths a series in three chained stages, the last of which moves the previous output towards a
 * phase-adjusted target. The first finite input is returned as it is and seeds the line.
 */
#include "tavelo/moving_averages/jma.hpp"

#include <cmath>

namespace tavelo {

Result<Jma> Jma::create(std::uint64_t period, double phase, std::uint32_t power) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (!std::isfinite(phase)) return fail(CoreError::invalid_period("JMA phase must be a finite value"));
    if (power < 1 || power > 4) return fail(CoreError::invalid_period("JMA power must be in 1..=4"));
    // Period 1 makes beta and alpha 0, so the output simply follows the input.
    const double d = (static_cast<double>(period) - 1.0) * 0.45;
    const double beta = d / (2.0 + d);
    double alpha = beta;
    switch (power) {
        case 2: alpha = beta * beta; break;
        case 3: alpha = beta * (beta * beta); break;
        case 4: alpha = (beta * beta) * (beta * beta); break;
        default: break;
    }
    // Phases from -100 to 100 map onto 0.5 to 2.5, and those beyond are clamped: 50 gives 2.0.
    double ratio = phase / 100.0 + 1.5;
    if (ratio < 0.5) ratio = 0.5;
    if (ratio > 2.5) ratio = 2.5;
    return Jma(period, phase, beta, alpha, ratio, power);
}

OptDouble Jma::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!value_) {
        e0_ = x;
        value_ = x;
        return x;
    }
    const double j = *value_;
    // The order matters: e1_ uses the new e0_, and e2_ uses both, against the previous output j.
    e0_ = e0_ * alpha_ + x * (1.0 - alpha_);
    e1_ = beta_ * e1_ + (1.0 - beta_) * (x - e0_);
    e2_ = (alpha_ * alpha_) * e2_ + ((e1_ * phase_ratio_ + e0_) - j) * (1.0 - alpha_) * (1.0 - alpha_);
    const double v = e2_ + j;
    value_ = v;
    return v;
}

void Jma::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
