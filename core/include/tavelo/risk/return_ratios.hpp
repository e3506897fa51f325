// Mean-variance return ratios over the last `period` per-bar returns:
// SharpeRatio, M2Measure, SortinoRatio, UpsidePotentialRatio and OmegaRatio.
// Every figure is per bar, with no annualisation.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/sample_deviation.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/risk/common.hpp"

namespace tavelo {

// Mean excess return over the sample standard deviation of the returns.
class SharpeRatio {
public:
    static Result<SharpeRatio> create(std::uint64_t period, double risk_free);
    OptDouble update(double x);
    TAVELO_RISK_SERIES_COMMON("SharpeRatio")
    void reset() { d_.reset(); }
    bool is_ready() const { return d_.full(); }
    std::uint64_t warmup_period() const { return d_.length(); }
    std::uint64_t period() const { return d_.length(); }
    double risk_free() const { return risk_free_; }

private:
    SharpeRatio(std::uint64_t n, double rf) : d_(n), risk_free_(rf) {}
    SampleDeviation d_;
    double risk_free_;
};

// The Sharpe ratio rescaled to a benchmark's deviation, shifted back by risk_free.
class M2Measure {
public:
    static Result<M2Measure> create(std::uint64_t period, double risk_free,
                                    double benchmark_stddev);
    OptDouble update(double x);
    TAVELO_RISK_SERIES_COMMON("M2Measure")
    void reset() { d_.reset(); }
    bool is_ready() const { return d_.full(); }
    std::uint64_t warmup_period() const { return d_.length(); }
    std::uint64_t period() const { return d_.length(); }
    double risk_free() const { return risk_free_; }
    double benchmark_stddev() const { return benchmark_stddev_; }

private:
    M2Measure(std::uint64_t n, double rf, double bs)
        : d_(n), risk_free_(rf), benchmark_stddev_(bs) {}
    SampleDeviation d_;
    double risk_free_;
    double benchmark_stddev_;
};

// Mean excess over `mar` divided by the downside deviation below `mar`.
class SortinoRatio {
public:
    static Result<SortinoRatio> create(std::uint64_t period, double mar);
    OptDouble update(double x);
    TAVELO_RISK_SERIES_COMMON("SortinoRatio")
    void reset() {
        window_.clear();
        sum_.reset();
    }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return window_.capacity(); }
    std::uint64_t period() const { return window_.capacity(); }
    double mar() const { return mar_; }

private:
    SortinoRatio(std::uint64_t n, double mar) : window_(n), mar_(mar) {}
    FixedRing<double> window_;
    double mar_;
    PeriodicWindowSum sum_;
};

// Mean upside above `mar` over the downside deviation below it.
class UpsidePotentialRatio {
public:
    static Result<UpsidePotentialRatio> create(std::uint64_t period, double mar);
    OptDouble update(double x);
    TAVELO_RISK_SERIES_COMMON("UpsidePotentialRatio")
    void reset() {
        window_.clear();
        upside_.reset();
        downside_.reset();
    }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return window_.capacity(); }
    std::uint64_t period() const { return window_.capacity(); }
    double mar() const { return mar_; }

private:
    UpsidePotentialRatio(std::uint64_t n, double mar) : window_(n), mar_(mar) {}
    double upside_term(double x) const;
    double downside_term(double x) const;
    FixedRing<double> window_;
    double mar_;
    GuardedSum upside_;    // U: sum of max(x - mar, 0)
    GuardedSum downside_;  // D: sum of min(x - mar, 0)^2
};

// Gains above `threshold` over losses below it.
class OmegaRatio {
public:
    static Result<OmegaRatio> create(std::uint64_t period, double threshold);
    OptDouble update(double x);
    TAVELO_RISK_SERIES_COMMON("OmegaRatio")
    void reset() { window_.clear(); }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return window_.capacity(); }
    std::uint64_t period() const { return window_.capacity(); }
    double threshold() const { return threshold_; }

private:
    OmegaRatio(std::uint64_t n, double t) : window_(n), threshold_(t) {}
    FixedRing<double> window_;
    double threshold_;
};

}  // namespace tavelo
