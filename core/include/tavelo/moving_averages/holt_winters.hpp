// HoltWinters: double exponential smoothing (level and trend, no season),
// answering the one-step-ahead forecast level + trend.
#pragma once

#include <optional>
#include <span>
#include <utility>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Smooths a series into a level and a trend and offers their sum as the forecast. The accessors
// read the stored pair without advancing it, and they stay empty until that pair exists.
class HoltWinters {
public:
    static Result<HoltWinters> create(double alpha, double beta);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    // Drops the pair and the starting input together so that nothing from the old series reaches
    // the next one; alpha and beta remain.
    void reset() {
        smoothed_.reset();
        first_.reset();
    }
    const char* name() const { return "HoltWinters"; }
    bool is_ready() const { return smoothed_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }

    double alpha() const { return alpha_; }
    double beta() const { return beta_; }
    OptDouble level() const {
        if (!smoothed_) return std::nullopt;
        return smoothed_->first;
    }
    OptDouble trend() const {
        if (!smoothed_) return std::nullopt;
        return smoothed_->second;
    }
    // With level 10 and trend 0.5 this gives 10.5.
    OptDouble value() const {
        if (!smoothed_) return std::nullopt;
        return smoothed_->second + smoothed_->first;
    }

private:
    HoltWinters(double alpha, double beta) : alpha_(alpha), beta_(beta) {}

    // One optional for both, so level and trend are present or absent together.
    std::optional<std::pair<double, double>> smoothed_;  // (level, trend)
    OptDouble first_;                        // the first finite input
    double alpha_;
    double beta_;
};

}  // namespace tavelo
