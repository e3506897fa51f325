// Betas and hedge ratios: the least-squares slope of a on b over a window of
// values (Beta) or of log returns (PairwiseBeta), the residual of the newest
// pair from the window's fitted line (BetaNeutralSpread), and a two-state Kalman
// filter that follows a drifting hedge ratio and intercept (KalmanHedgeRatio).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/pairs/pair_batch.hpp"

namespace tavelo {

// The last `period` accepted pairs and their pair sums.
struct PairWindow {
    FixedRing<std::pair<double, double>> pairs;
    RecenteredPairSums sums;
    std::uint64_t period;

    explicit PairWindow(std::uint64_t n) : pairs(n), period(n) {}
    // Takes in a pair; true once the window holds `period` pairs and the sums
    // can answer (not lost).
    bool push(double u, double v) {
        recentered_pair_push(sums, pairs, u, v);
        return pairs.full() && !sums.lost;
    }
    void reset() {
        pairs.clear();
        sums.reset();
    }
    // Slope of u on v over a full window: covariance over the variance of v
    // (both divisor n), 0.0 when v is flat.
    double slope() const;
};

// Slope of the asset on the benchmark.
class Beta {
public:
    static Result<Beta> create(std::uint64_t period);
    OptDouble update(double asset, double benchmark);
    void batch(std::span<const double> asset, std::span<const double> benchmark,
               std::span<double> out);
    void reset() { w_.reset(); }
    const char* name() const { return "Beta"; }
    bool is_ready() const { return w_.pairs.full(); }
    std::uint64_t warmup_period() const { return w_.period; }
    std::uint64_t period() const { return w_.period; }

private:
    explicit Beta(std::uint64_t n) : w_(n) {}
    PairWindow w_;
};

// Slope of a's log returns on b's log returns.
class PairwiseBeta {
public:
    static Result<PairwiseBeta> create(std::uint64_t period);
    OptDouble update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset() {
        previous_.reset();
        w_.reset();
    }
    const char* name() const { return "PairwiseBeta"; }
    bool is_ready() const { return w_.pairs.full(); }
    std::uint64_t warmup_period() const { return w_.period + 1; }
    std::uint64_t period() const { return w_.period; }

private:
    explicit PairwiseBeta(std::uint64_t n) : w_(n) {}
    std::optional<std::pair<double, double>> previous_;
    PairWindow w_;
};

// Residual of the newest pair from the window's least-squares line of a on b.
class BetaNeutralSpread {
public:
    static Result<BetaNeutralSpread> create(std::uint64_t period);
    OptDouble update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset() { w_.reset(); }
    const char* name() const { return "BetaNeutralSpread"; }
    bool is_ready() const { return w_.pairs.full(); }
    std::uint64_t warmup_period() const { return w_.period; }
    std::uint64_t period() const { return w_.period; }

private:
    explicit BetaNeutralSpread(std::uint64_t n) : w_(n) {}
    PairWindow w_;
};

// Kalman filter of the observation a = hedge_ratio * b + intercept + noise, with
// both states following a random walk.
class KalmanHedgeRatio {
public:
    static Result<KalmanHedgeRatio> create(double delta, double observation_var);
    // (hedge ratio, intercept, spread).
    std::optional<std::array<double, 3>> update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset();
    const char* name() const { return "KalmanHedgeRatio"; }
    bool is_ready() const { return count_ > 0; }
    std::uint64_t warmup_period() const { return 1; }
    double delta() const { return delta_; }
    double observation_var() const { return observation_var_; }

private:
    KalmanHedgeRatio(double delta, double observation_var)
        : delta_(delta), process_var_(delta / (1.0 - delta)), observation_var_(observation_var) {}
    double p00_ = 0.0, p01_ = 0.0, p10_ = 0.0, p11_ = 0.0;
    double delta_;
    double process_var_;
    double observation_var_;
    double hedge_ = 0.0;
    double intercept_ = 0.0;
    std::uint64_t count_ = 0;
};

}  // namespace tavelo
