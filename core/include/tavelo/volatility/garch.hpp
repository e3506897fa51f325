// Recursive volatility models over the log returns of accepted prices (finite
// and strictly positive), with no window: Garch11 answers the conditional
// standard deviation of a GARCH(1,1) model with fixed omega, alpha and beta;
// EwmaVolatility the root of an exponentially weighted average of squared
// returns with decay lambda. Both per period, as a fraction.
#pragma once

#include <optional>
#include <span>
#include <tuple>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/volatility/estimators.hpp"

namespace tavelo {

class Garch11 {
public:
    static Result<Garch11> create(double omega, double alpha, double beta);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    // No vectorised form: the exact batch.
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        chain_.reset();
        variance_.reset();
        last_.reset();
    }
    const char* name() const { return "Garch11"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }

    std::tuple<double, double, double> params() const { return {omega_, alpha_, beta_}; }
    double unconditional_variance() const { return unconditional_; }
    OptDouble value() const { return last_; }

private:
    Garch11(double omega, double alpha, double beta)
        : omega_(omega), alpha_(alpha), beta_(beta), unconditional_(omega / ((1.0 - alpha) - beta)) {}
    ReturnChain chain_;
    // (sigma^2, r^2): the variance last answered and the squared return with it.
    std::optional<std::pair<double, double>> variance_;
    OptDouble last_;
    double omega_, alpha_, beta_;
    double unconditional_;
};

class EwmaVolatility {
public:
    static Result<EwmaVolatility> create(double lambda);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    // No vectorised form: the exact batch.
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        chain_.reset();
        variance_.reset();
        last_.reset();
    }
    const char* name() const { return "EwmaVolatility"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }

    double lambda() const { return lambda_; }
    OptDouble value() const { return last_; }

private:
    explicit EwmaVolatility(double lambda) : lambda_(lambda) {}
    ReturnChain chain_;
    OptDouble variance_;
    OptDouble last_;
    double lambda_;
};

}  // namespace tavelo
