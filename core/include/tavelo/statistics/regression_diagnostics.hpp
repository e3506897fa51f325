// How well, and which way, a straight line fits the last `period` values of one
// series, with the positions in the window as x (0 the oldest, n - 1 the newest):
// the coefficient of determination (RSquared, on the running LinRegWindow), the
// standard error of the regression and the standard deviation about the line
// (StandardError, DetrendedStdDev), the sign of the slope as a label (TrendLabel)
// and the correlation of the values with their positions (CTI). All but RSquared
// keep only the last n values and evaluate the whole window afresh per input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/linreg_window.hpp"
#include "tavelo/blocks/min_period.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Coefficient of determination of the least-squares line, in [0, 1].
class RSquared {
public:
    static Result<RSquared> create(std::uint64_t period);
    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { w_.reset(); }
    const char* name() const { return "RSquared"; }
    bool is_ready() const { return w_.full(); }
    std::uint64_t warmup_period() const { return w_.period; }
    std::uint64_t period() const { return w_.period; }

private:
    explicit RSquared(std::uint64_t n) : w_(n) {}
    LinRegWindow w_;
};

// Shared shape of the four classes that keep only the last n values and run the
// window rule: a non-finite value changes nothing, a finite one evicts the oldest
// (when full) and is appended. BATCH: the batch's body, or `;` where it is
// defined next to update (the default driver, whose loop then inlines the step).
#define TAVELO_PLAIN_WINDOW_COMMON(Cls, NAME, BATCH)                                     \
public:                                                                                  \
    OptDouble update(double x);                                              \
    void batch(std::span<const double> x, std::span<double> out) BATCH                   \
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); } \
    const char* name() const { return NAME; }                                            \
    std::uint64_t warmup_period() const { return period_; }                              \
    std::uint64_t period() const { return period_; }

// Standard error of the regression: sqrt(SSE / (n - 2)).
class StandardError {
public:
    static Result<StandardError> create(std::uint64_t period);
    TAVELO_PLAIN_WINDOW_COMMON(StandardError, "StandardError", ;)
    void reset() { window_.clear(); }
    bool is_ready() const { return window_.full(); }

private:
    explicit StandardError(std::uint64_t n);
    FixedRing<double> window_;
    std::uint64_t period_;
    double x_denominator_;
};

// Standard deviation of the values about the least-squares line: sqrt(SSE / n).
class DetrendedStdDev {
public:
    static Result<DetrendedStdDev> create(std::uint64_t period);
    TAVELO_PLAIN_WINDOW_COMMON(DetrendedStdDev, "DetrendedStdDev", ;)
    void reset() { window_.clear(); }
    bool is_ready() const { return window_.full(); }

private:
    explicit DetrendedStdDev(std::uint64_t n);
    FixedRing<double> window_;
    std::uint64_t period_;
    double x_denominator_;
};

// The direction of the least-squares slope: 1.0 rising, -1.0 falling, else 0.0.
class TrendLabel {
public:
    static Result<TrendLabel> create(std::uint64_t period);
    TAVELO_PLAIN_WINDOW_COMMON(TrendLabel, "TrendLabel", ;)
    void reset() { window_.clear(); }
    bool is_ready() const { return window_.full(); }

private:
    explicit TrendLabel(std::uint64_t n) : window_(n), period_(n) {}
    FixedRing<double> window_;
    std::uint64_t period_;
};

// Correlation trend indicator: the Pearson correlation of the values with their
// positions, in [-1, 1]. Ready once it has produced a value.
class Cti {
public:
    static Result<Cti> create(std::uint64_t period);
    // Runs of whole windows of finite inputs in the batch are evaluated
    // several windows at a time (cti_batch_windows); the rest by update.
    TAVELO_PLAIN_WINDOW_COMMON(Cti, "CorrelationTrendIndicator", { run_batch(x, out); })
    void reset() {
        window_.clear();
        last_.reset();
    }
    bool is_ready() const { return last_.has_value(); }

private:
    explicit Cti(std::uint64_t n) : window_(n), period_(n) {}
    void run_batch(std::span<const double> x, std::span<double> out);
    OptDouble last_;
    FixedRing<double> window_;
    std::uint64_t period_;
};

#undef TAVELO_PLAIN_WINDOW_COMMON

// The correlation of a full window with its positions (CTI's evaluation).
double cti_window_value(const FixedRing<double>& window);

// out[j] = the value cti_window_value gives for the window x[j .. j + n) of
// finite values, for j = 0 .. count - 1, each with the same operations in the
// same order (several windows side by side in vector lanes).
void cti_batch_windows(const double* x, std::size_t n, std::size_t count, double* out);

}  // namespace tavelo
