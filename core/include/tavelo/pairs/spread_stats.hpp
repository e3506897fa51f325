// Statistics of the spread between two aligned price series: the z-score of the
// log-price spread against a rolling hedge ratio, Bollinger bands of a - b, the
// AR(1) coefficient, the Ornstein-Uhlenbeck half-life, the Hurst exponent and
// the variance ratio of a - b.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/pairs/pair_batch.hpp"

namespace tavelo {

// Z-score of ln a - beta * ln b, beta refitted on every bar over `beta_period` bars.
class PairSpreadZScore {
public:
    static Result<PairSpreadZScore> create(std::uint64_t beta_period, std::uint64_t z_period);
    OptDouble update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset();
    const char* name() const { return "PairSpreadZScore"; }
    bool is_ready() const { return z_window_.full(); }
    std::uint64_t warmup_period() const { return beta_window_.capacity() + z_window_.capacity() - 1; }
    std::uint64_t beta_period() const { return beta_window_.capacity(); }
    std::uint64_t z_period() const { return z_window_.capacity(); }

private:
    PairSpreadZScore(std::uint64_t beta_period, std::uint64_t z_period)
        : beta_window_(beta_period), z_window_(z_period) {}
    FixedRing<std::pair<double, double>> beta_window_;  // (ln b, ln a)
    RecenteredPairSums beta_sums_;
    FixedRing<double> z_window_;
    RecenteredSums z_sums_;
};

// Bollinger bands of the spread a - b: (middle, upper, lower, percent_b).
class SpreadBollingerBands {
public:
    static Result<SpreadBollingerBands> create(std::uint64_t period, double num_std);
    std::optional<std::array<double, 4>> update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset() {
        window_.clear();
        sums_.reset();
    }
    const char* name() const { return "SpreadBollingerBands"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return window_.capacity(); }
    std::uint64_t period() const { return window_.capacity(); }
    double num_std() const { return num_std_; }

private:
    SpreadBollingerBands(std::uint64_t n, double k) : window_(n), num_std_(k) {}
    FixedRing<double> window_;
    RecenteredSums sums_;
    double num_std_;
};

// The window of the last `period` spreads a - b of the classes that evaluate it
// afresh on every bar.
struct SpreadWindow {
    FixedRing<double> spreads;
    explicit SpreadWindow(std::uint64_t n) : spreads(n) {}
    // Takes in a finite pair; true once the window holds its `period` spreads.
    bool push(double a, double b) {
        if (spreads.full()) spreads.pop_front();
        spreads.push_back(a - b);
        return spreads.full();
    }
    // The held spreads into levels, oldest first.
    void copy_to(std::vector<double>& levels) const {
        levels.clear();
        spreads.for_each([&](double v) { levels.push_back(v); });
    }
};

// The window of the regressions of a spread on its previous level, which also
// knows whether the lagged spreads s0 .. s(n-2), the regressor, are all equal:
// their variance is then exactly zero, but their rounded mean leaves a residue
// that the slope would divide into.
struct LaggedSpreadWindow : SpreadWindow {
    EqualRun run;               // of the spreads taken in
    bool flat_regressor = false;  // the regressor of the window is one value
    explicit LaggedSpreadWindow(std::uint64_t n) : SpreadWindow(n) {}
    bool push(double a, double b) {
        // The latest n - 1 spreads before this one are the regressor once it is in.
        flat_regressor = run.covers(spreads.capacity() - 1);
        run.push(a - b);
        return SpreadWindow::push(a, b);
    }
    void clear() {
        spreads.clear();
        run.reset();
    }
};

#define TAVELO_SPREAD_WINDOW_COMMON(NAME)                                                     \
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out); \
    const char* name() const { return NAME; }                                                 \
    bool is_ready() const { return w_.spreads.full(); }                                       \
    std::uint64_t warmup_period() const { return w_.spreads.capacity(); }                     \
    std::uint64_t period() const { return w_.spreads.capacity(); }

// Least-squares slope of s(t) on s(t - 1), with an intercept.
class SpreadAr1Coefficient {
public:
    static Result<SpreadAr1Coefficient> create(std::uint64_t period);
    OptDouble update(double a, double b);
    void reset() { w_.clear(); }
    TAVELO_SPREAD_WINDOW_COMMON("SpreadAr1Coefficient")

private:
    explicit SpreadAr1Coefficient(std::uint64_t n) : w_(n) {}
    LaggedSpreadWindow w_;
};

// Mean-reversion half-life in bars: -ln 2 over the slope of the one-bar change
// on the level it starts from.
class OuHalfLife {
public:
    static Result<OuHalfLife> create(std::uint64_t period);
    OptDouble update(double a, double b);
    void reset() { w_.clear(); }
    TAVELO_SPREAD_WINDOW_COMMON("OuHalfLife")

private:
    explicit OuHalfLife(std::uint64_t n) : w_(n) {}
    LaggedSpreadWindow w_;
};

// Hurst exponent of the spread: half the slope of ln(mean squared tau-bar
// change) on ln tau, tau = 1 .. period / 4.
class SpreadHurst {
public:
    static Result<SpreadHurst> create(std::uint64_t period);
    OptDouble update(double a, double b);
    void reset();
    TAVELO_SPREAD_WINDOW_COMMON("SpreadHurst")

private:
    explicit SpreadHurst(std::uint64_t n);
    SpreadWindow w_;
    std::vector<double> levels_;
    std::vector<double> log_lags_;
    std::vector<double> log_vars_;
    std::uint64_t max_lag_;
};

// Variance of overlapping q-bar changes over q times the one-bar variance.
class VarianceRatio {
public:
    static Result<VarianceRatio> create(std::uint64_t period, std::uint64_t q);
    OptDouble update(double a, double b);
    void reset();
    TAVELO_SPREAD_WINDOW_COMMON("VarianceRatio")
    std::uint64_t q() const { return q_; }

private:
    VarianceRatio(std::uint64_t n, std::uint64_t q);
    SpreadWindow w_;
    std::vector<double> levels_;
    std::vector<double> changes_;
    std::uint64_t q_;
};

#undef TAVELO_SPREAD_WINDOW_COMMON

}  // namespace tavelo
