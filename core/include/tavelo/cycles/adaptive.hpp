// Cycle-adaptive studies: the autocorrelation periodogram, the RSI and CCI
// whose smoothing follows the efficiency ratio, and the empirical mode
// decomposition.
#pragma once

#include <vector>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/sum3_flat.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/cycles/frame.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class AutocorrPeriodogram {
public:
    static Result<AutocorrPeriodogram> create(std::uint64_t min_period, std::uint64_t max_period);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset();
    const char* name() const { return "AutocorrelationPeriodogram"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return max_ + 3; }
    std::pair<std::uint64_t, std::uint64_t> periods() const { return {min_, max_}; }
    OptDouble value() const { return last_; }

private:
    AutocorrPeriodogram(std::uint64_t lo, std::uint64_t hi);
    std::uint64_t min_, max_;
    RoofingSection roof_;
    FixedRing<double> hist_;
    std::vector<double> corr_, power_;
    double max_power_ = 0.0;
    // (cos, sin) of N 2 pi / t, period by period from min_, lag N from 3 up;
    // empty when too large to keep, then computed on every step.
    std::vector<std::pair<double, double>> angles_;
    OptDouble last_;
};

// The smoothing constant of an efficiency ratio, between that of a 2-bar and
// of a 30-bar exponential average.
inline double adaptive_sc(double e) {
    const double r = e * 0.6021505376344085 + 0.06451612903225806;
    return r * r;
}
inline constexpr double ADAPTIVE_SC_SLOW = 0.004162330905306971;

class AdaptiveRsi {
public:
    static Result<AdaptiveRsi> create(std::uint64_t period);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset();
    const char* name() const { return "AdaptiveRsi"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }
    std::uint64_t period() const { return period_; }

private:
    explicit AdaptiveRsi(std::uint64_t p) : period_(p), prices_(p + 1), changes_(p) {}
    std::uint64_t period_;
    OptDouble prev_;
    FixedRing<double> prices_, changes_;
    GuardedSum volatility_;
    double gain_sum_ = 0.0, loss_sum_ = 0.0;
    std::uint64_t seeded_ = 0;
    OptDouble avg_gain_, avg_loss_, last_;
};

class AdaptiveCci {
public:
    static Result<AdaptiveCci> create(std::uint64_t period);
    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        window_.clear();
        tp_run_.reset();
        bars_.reset();
        mean_.reset();
        last_.reset();
    }
    const char* name() const { return "AdaptiveCci"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }

private:
    explicit AdaptiveCci(std::uint64_t p) : period_(p), window_(p), bars_(p) {}
    std::uint64_t period_;
    FixedRing<double> window_;
    EqualRun tp_run_;  // of the typical prices
    Sum3Window bars_;  // the window's bars, for the flat test as quoted
    OptDouble mean_, last_;
};

class EmpiricalModeDecomposition {
public:
    static Result<EmpiricalModeDecomposition> create(std::uint64_t period, double fraction);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset();
    const char* name() const { return "EmpiricalModeDecomposition"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 2 * period_ > 50 ? 2 * period_ : 50; }
    std::uint64_t period() const { return period_; }
    double fraction() const { return fraction_; }
    double upper() const { return upper_; }
    double lower() const { return lower_; }

private:
    EmpiricalModeDecomposition(std::uint64_t p, double f);
    std::uint64_t period_;
    double fraction_;
    double beta_, alpha_;
    OptDouble x1_, x2_;
    double bp1_ = 0.0, bp2_ = 0.0, peak_ = 0.0, valley_ = 0.0;
    FixedRing<double> bp_window_, peak_window_, valley_window_;
    GuardedSum bp_sum_, peak_sum_, valley_sum_;
    double upper_ = 0.0, lower_ = 0.0;
    OptDouble last_;
};

}  // namespace tavelo
