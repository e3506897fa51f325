// Population moments of the last `period` values of one series: variance, z-score
// of the newest value, coefficient of variation, skewness, excess kurtosis (all on
// RecenteredSums) and the Jarque-Bera statistic (re-summed from the window on
// every update).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Shared shape of the five RecenteredSums classes: a window, sums keeping P powers
// of the offsets, and the period.
template <int P>
struct MomentWindow {
    FixedRing<double> values;
    RecenteredSums sums;
    std::uint64_t period;

    explicit MomentWindow(std::uint64_t n) : values(n), period(n) {}
    // Takes in a finite x; true once the window holds `period` values and
    // the sums can answer (not lost).
    bool push(double x) {
        recentered_push<P>(sums, values, x);
        return values.full() && !sums.lost;
    }
    void reset() {
        values.clear();
        sums.reset();
    }
};

#define TAVELO_MOMENT_CLASS_COMMON(Cls, P, NAME)                                         \
public:                                                                                  \
    OptDouble update(double x);                                              \
    void batch(std::span<const double> x, std::span<double> out);                        \
    void reset() { w_.reset(); }                                                         \
    const char* name() const { return NAME; }                                            \
    bool is_ready() const { return w_.values.full(); }                                   \
    std::uint64_t warmup_period() const { return w_.period; }                            \
    std::uint64_t period() const { return w_.period; }                                   \
                                                                                         \
private:                                                                                 \
    explicit Cls(std::uint64_t n) : w_(n) {}                                             \
    MomentWindow<P> w_;

// Population variance (divisor n).
class Variance {
public:
    static Result<Variance> create(std::uint64_t period);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    TAVELO_MOMENT_CLASS_COMMON(Variance, 2, "Variance")
};

// The newest value in population standard deviations from the window mean.
class ZScore {
public:
    static Result<ZScore> create(std::uint64_t period);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    TAVELO_MOMENT_CLASS_COMMON(ZScore, 2, "ZScore")
};

// Population standard deviation over the signed mean.
class CoefficientOfVariation {
public:
    static Result<CoefficientOfVariation> create(std::uint64_t period);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    TAVELO_MOMENT_CLASS_COMMON(CoefficientOfVariation, 2, "CoefficientOfVariation")
};

// Population skewness.
class Skewness {
public:
    static Result<Skewness> create(std::uint64_t period);
    // The vectorised kernel on a fresh object (values equal to batch to
    // rounding, the state of a fresh object fed the last `period` values);
    // otherwise batch.
    void batch_fast(std::span<const double> x, std::span<double> out);
    TAVELO_MOMENT_CLASS_COMMON(Skewness, 3, "Skewness")
};

// Population excess kurtosis (0.0 for a window without variance).
class Kurtosis {
public:
    static Result<Kurtosis> create(std::uint64_t period);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    TAVELO_MOMENT_CLASS_COMMON(Kurtosis, 4, "Kurtosis")
};

#undef TAVELO_MOMENT_CLASS_COMMON

// n/6 * (skewness^2 + excess_kurtosis^2 / 4) over the window, from two exact passes.
double jarque_bera_statistic(const FixedRing<double>& values);

// The Jarque-Bera normality statistic of the window.
class JarqueBera {
public:
    static Result<JarqueBera> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        last_.reset();
        values_.clear();
    }
    const char* name() const { return "JarqueBera"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit JarqueBera(std::uint64_t n) : values_(n), period_(n) {}
    OptDouble last_;  // the last statistic produced
    FixedRing<double> values_;
    std::uint64_t period_;
};

}  // namespace tavelo
