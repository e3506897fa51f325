/*
 * Turns a stream of values into volatility estimates by two recursions over returns, one
 * GARCH(1,1) and one exponentially weighted. Each update passes an accepted value to chain_ and
 * answers only when that yields a return. The variance kept from one return feeds the next, so
 * values must arrive in order, and batch runs on the same state as update.
 */
#include "tavelo/volatility/garch.hpp"

#include <cmath>

namespace tavelo {

Result<Garch11> Garch11::create(double omega, double alpha, double beta) {
    // NaN makes every comparison false, so it would slip through the range checks below.
    if (!(std::isfinite(omega) && std::isfinite(alpha) && std::isfinite(beta)))
        return fail(CoreError::invalid_parameter("GARCH(1,1) parameters must be finite"));
    if (omega <= 0.0) return fail(CoreError::invalid_parameter("GARCH(1,1) omega must be > 0"));
    if (alpha < 0.0 || beta < 0.0)
        return fail(CoreError::invalid_parameter("GARCH(1,1) alpha and beta must be >= 0"));
    if (alpha + beta >= 1.0)
        return fail(CoreError::invalid_parameter(
            "GARCH(1,1) requires alpha + beta < 1 (covariance stationarity)"));
    return Garch11(omega, alpha, beta);
}

OptDouble Garch11::update(double x) {
    if (!ReturnChain::accepted(x)) return std::nullopt;
    const OptDouble r = chain_.next(x);
    if (!r) return std::nullopt;
    // The variance for this return comes from the previous return and variance.
    const double h = variance_ ? (omega_ + (alpha_ * variance_->second)) + (beta_ * variance_->first)
                               : unconditional_;
    // Holds this variance, then the squared return. With omega 0.1, alpha 0.1, beta 0.8, variance
    // 1 and return 2, the next variance is 0.1 + 0.4 + 0.8 = 1.3.
    variance_ = std::pair<double, double>(h, *r * *r);
    const double v = std::sqrt(h);
    last_ = v;
    return v;
}

void Garch11::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

Result<EwmaVolatility> EwmaVolatility::create(double lambda) {
    if (!(std::isfinite(lambda) && lambda > 0.0 && lambda < 1.0))
        return fail(CoreError::invalid_parameter(
            "EWMA volatility lambda must be in the open interval (0, 1)"));
    return EwmaVolatility(lambda);
}

OptDouble EwmaVolatility::update(double x) {
    if (!ReturnChain::accepted(x)) return std::nullopt;
    const OptDouble r = chain_.next(x);
    if (!r) return std::nullopt;
    // The first return seeds the variance with its own square.
    const double v = variance_ ? (((1.0 - lambda_) * *r) * *r) + (*variance_ * lambda_) : *r * *r;
    variance_ = v;
    const double out = std::sqrt(v > 0.0 ? v : 0.0);
    last_ = out;
    return out;
}

void EwmaVolatility::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
