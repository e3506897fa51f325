// Two-series correlation and covariance over the last `period` accepted pairs:
// Pearson, Spearman (ranks), Kendall's tau-b, and the correlation and
// covariance of the two series' bar-to-bar changes.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/pairs/pair_batch.hpp"

namespace tavelo {

using PairRing = FixedRing<std::pair<double, double>>;

// Linear correlation of x and y.
class PearsonCorrelation {
public:
    static Result<PearsonCorrelation> create(std::uint64_t period);
    OptDouble update(double x, double y);
    void batch(std::span<const double> x, std::span<const double> y, std::span<double> out);
    // The vectorised kernel on a fresh object (values equal to batch to
    // rounding, the state of a fresh object fed the last `period` pairs);
    // otherwise batch.
    void batch_fast(std::span<const double> x, std::span<const double> y, std::span<double> out);
    void reset() {
        window_.clear();
        sums_.reset();
    }
    const char* name() const { return "PearsonCorrelation"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }

private:
    explicit PearsonCorrelation(std::uint64_t n) : window_(n), period_(n) {}
    PairRing window_;
    RecenteredPairSums sums_;
    std::uint64_t period_;
};

// Every position of the window's values ranked 1..n, ties sharing their mean rank.
struct RankScratch {
    std::vector<std::pair<double, std::uint64_t>> entries;  // (value, window position)
    void rank(const PairRing& window, bool second, std::vector<double>& ranks);
};

// Pearson correlation of the ranks of x and y within the window.
class SpearmanCorrelation {
public:
    static Result<SpearmanCorrelation> create(std::uint64_t period);
    OptDouble update(double x, double y);
    void batch(std::span<const double> x, std::span<const double> y, std::span<double> out);
    void reset();
    const char* name() const { return "SpearmanCorrelation"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }

private:
    explicit SpearmanCorrelation(std::uint64_t n);
    PairRing window_;
    RankScratch scratch_;
    std::vector<double> rank_x_;
    std::vector<double> rank_y_;
    std::uint64_t period_;
};

// Kendall's tau-b from running counts of concordant, discordant and tied pairs.
class KendallTau {
public:
    static Result<KendallTau> create(std::uint64_t period);
    OptDouble update(double x, double y);
    void batch(std::span<const double> x, std::span<const double> y, std::span<double> out);
    void reset();
    const char* name() const { return "KendallTau"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }
    OptDouble value() const { return last_; }

private:
    explicit KendallTau(std::uint64_t n) : window_(n), period_(n) {}
    // Adds sign (+1 or -1) to the count that the pair of observations p, q falls in.
    void classify(const std::pair<double, double>& p, const std::pair<double, double>& q,
                  std::int64_t sign);
    OptDouble last_;
    PairRing window_;
    std::uint64_t period_;
    std::int64_t concordant_ = 0;
    std::int64_t discordant_ = 0;
    std::int64_t tied_x_ = 0;
    std::int64_t tied_y_ = 0;
};

// The window of bar-to-bar changes shared by RollingCorrelation and
// RollingCovariance: the previous accepted pair, the last `period` changes
// and their pair sums.
struct ChangeWindow {
    std::optional<std::pair<double, double>> previous;
    PairRing changes;
    RecenteredPairSums sums;
    std::uint64_t period;

    explicit ChangeWindow(std::uint64_t n) : changes(n), period(n) {}
    // Takes in a finite pair; true once the window holds `period` changes.
    bool push(double a, double b);
    void reset() {
        previous.reset();
        changes.clear();
        sums.reset();
    }
};

// Correlation of the two series' bar-to-bar changes.
class RollingCorrelation {
public:
    static Result<RollingCorrelation> create(std::uint64_t period);
    OptDouble update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset() { w_.reset(); }
    const char* name() const { return "RollingCorrelation"; }
    bool is_ready() const { return w_.changes.full(); }
    std::uint64_t warmup_period() const { return w_.period + 1; }
    std::uint64_t period() const { return w_.period; }

private:
    explicit RollingCorrelation(std::uint64_t n) : w_(n) {}
    ChangeWindow w_;
};

// Population covariance of the two series' bar-to-bar changes.
class RollingCovariance {
public:
    static Result<RollingCovariance> create(std::uint64_t period);
    OptDouble update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset() { w_.reset(); }
    const char* name() const { return "RollingCovariance"; }
    bool is_ready() const { return w_.changes.full(); }
    std::uint64_t warmup_period() const { return w_.period + 1; }
    std::uint64_t period() const { return w_.period; }

private:
    explicit RollingCovariance(std::uint64_t n) : w_(n) {}
    ChangeWindow w_;
};

}  // namespace tavelo
