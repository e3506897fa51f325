// The newest value against a short history: the logarithmic return over `period`
// accepted prices (LogReturn) and the position of the newest value within the
// range of the last `period` values, scaled to [0, 1] (ROLLINGMINMAX).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// ln(x / x_old), x_old the price accepted `period` prices before x. Only finite,
// positive prices are accepted.
class LogReturn {
public:
    static Result<LogReturn> create(std::uint64_t period);
    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { window_.clear(); }
    const char* name() const { return "LogReturn"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_ + 1; }
    std::uint64_t period() const { return period_; }

private:
    explicit LogReturn(std::uint64_t n) : window_(n + 1), period_(n) {}
    FixedRing<double> window_;  // the newest period + 1 accepted prices
    std::uint64_t period_;
};

// Rolling min-max scaler: (x - lo) / (hi - lo) over the last `period` values,
// 0.5 for a flat window.
class RollingMinMax {
public:
    static Result<RollingMinMax> create(std::uint64_t period);
    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        window_.clear();
        value_.reset();
    }
    const char* name() const { return "RollingMinMaxScaler"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }

private:
    explicit RollingMinMax(std::uint64_t n) : window_(n), period_(n) {}
    OptDouble value_;
    FixedRing<double> window_;
    std::uint64_t period_;
};

}  // namespace tavelo
