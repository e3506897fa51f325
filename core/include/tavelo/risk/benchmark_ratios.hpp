// Benchmark and regression ratios over the last `period` bars: TreynorRatio,
// InformationRatio and Alpha (asset against benchmark returns) and KRatio (the
// consistency of one return stream's cumulative curve).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/blocks/sample_deviation.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/pairs/pair_batch.hpp"
#include "tavelo/risk/common.hpp"

namespace tavelo {

// The window of (asset, benchmark) pairs and its sums, shared by Treynor and
// Alpha, with the moments both read from a full window.
struct BenchmarkWindow {
    FixedRing<std::pair<double, double>> pairs;
    RecenteredPairSums sums;

    explicit BenchmarkWindow(std::uint64_t n) : pairs(n) {}
    void reset() {
        pairs.clear();
        sums.reset();
    }
    struct Moments {
        double asset_mean;      // Ka + ma
        double benchmark_mean;  // Kb + mb
        double benchmark_var;   // divisor n, 0 unless positive
        double cov;             // divisor n
    };
    Moments moments() const;
};

// Two-series surface: update(asset, benchmark), batch(asset, benchmark), the
// batch defined next to update so its loop inlines the step.
#define TAVELO_RISK_PAIR_COMMON(NAME)                                                       \
    static constexpr const char* LENGTH_MESSAGE = "asset and benchmark must have equal length"; \
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out); \
    const char* name() const { return NAME; }

// The mean excess return over the asset's beta against the benchmark.
class TreynorRatio {
public:
    static Result<TreynorRatio> create(std::uint64_t period, double risk_free);
    OptDouble update(double asset, double benchmark);
    TAVELO_RISK_PAIR_COMMON("TreynorRatio")
    void reset() { w_.reset(); }
    bool is_ready() const { return w_.pairs.full(); }
    std::uint64_t warmup_period() const { return w_.pairs.capacity(); }
    std::uint64_t period() const { return w_.pairs.capacity(); }
    double risk_free() const { return risk_free_; }

private:
    TreynorRatio(std::uint64_t n, double rf) : w_(n), risk_free_(rf) {}
    BenchmarkWindow w_;
    double risk_free_;
};

// Jensen's alpha: the mean return beyond what beta predicts.
class Alpha {
public:
    static Result<Alpha> create(std::uint64_t period, double risk_free);
    OptDouble update(double asset, double benchmark);
    TAVELO_RISK_PAIR_COMMON("Alpha")
    void reset() { w_.reset(); }
    bool is_ready() const { return w_.pairs.full(); }
    std::uint64_t warmup_period() const { return w_.pairs.capacity(); }
    std::uint64_t period() const { return w_.pairs.capacity(); }
    double risk_free() const { return risk_free_; }

private:
    Alpha(std::uint64_t n, double rf) : w_(n), risk_free_(rf) {}
    BenchmarkWindow w_;
    double risk_free_;
};

// The mean active return over the tracking error.
class InformationRatio {
public:
    static Result<InformationRatio> create(std::uint64_t period);
    OptDouble update(double asset, double benchmark);
    TAVELO_RISK_PAIR_COMMON("InformationRatio")
    void reset() { d_.reset(); }
    bool is_ready() const { return d_.full(); }
    std::uint64_t warmup_period() const { return d_.length(); }
    std::uint64_t period() const { return d_.length(); }

private:
    explicit InformationRatio(std::uint64_t n) : d_(n) {}
    SampleDeviation d_;  // over the active returns asset - benchmark
};

#undef TAVELO_RISK_PAIR_COMMON

// The slope of the window's cumulative return curve over its standard error.
class KRatio {
public:
    static Result<KRatio> create(std::uint64_t period);
    OptDouble update(double x);
    TAVELO_RISK_SERIES_COMMON("KRatio")
    void reset() { window_.clear(); }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return window_.capacity(); }
    std::uint64_t period() const { return window_.capacity(); }

private:
    explicit KRatio(std::uint64_t n) : window_(n), curve_(n) {}
    FixedRing<double> window_;
    std::vector<double> curve_;  // scratch: the cumulative curve, rebuilt per update
};

}  // namespace tavelo
