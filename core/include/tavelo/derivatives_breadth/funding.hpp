// Funding-rate measures: the rate itself, its mean and z-score over a window,
// and its annualised form. Each reading is one funding interval's rate.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/derivatives_tick.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// A finite funding rate, or the reading's error.
inline Result<void> check_funding_rate(double rate) {
    DerivativesTick t;
    t.funding_rate = rate;
    return validate_derivatives_tick(t);
}

class FundingRate {
public:
    static Result<FundingRate> create() { return FundingRate(); }

    Result<double> update(double funding_rate) {
        if (auto ok = check_funding_rate(funding_rate); !ok) return fail(ok.error());
        ready_ = true;
        return funding_rate;
    }
    Result<void> batch(std::span<const double> funding_rate, std::span<double> out) {
        return readings_batch(*this, out, funding_rate);
    }
    void reset() { ready_ = false; }
    const char* name() const { return "FundingRate"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    bool ready_ = false;
};

// The plain product rate x intervals_per_year: no compounding, no percent.
class FundingImpliedApr {
public:
    static Result<FundingImpliedApr> create(double intervals_per_year);

    Result<double> update(double funding_rate) {
        if (auto ok = check_funding_rate(funding_rate); !ok) return fail(ok.error());
        ready_ = true;
        return funding_rate * intervals_per_year_;
    }
    Result<void> batch(std::span<const double> funding_rate, std::span<double> out) {
        return readings_batch(*this, out, funding_rate);
    }
    void reset() { ready_ = false; }
    const char* name() const { return "FundingImpliedApr"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

    double intervals_per_year() const { return intervals_per_year_; }

private:
    explicit FundingImpliedApr(double k) : intervals_per_year_(k) {}
    double intervals_per_year_;
    bool ready_ = false;
};

// The mean of the last `window` rates, from a running sum that is recomputed
// from the buffer on every window-th reading (warm-up included). The oldest
// rate leaves the sum before the newest enters.
class FundingRateMean {
public:
    static Result<FundingRateMean> create(std::uint64_t window);

    Result<OptDouble> update(double funding_rate);
    Result<void> batch(std::span<const double> funding_rate, std::span<double> out) {
        return readings_batch(*this, out, funding_rate);
    }
    void reset() {
        buf_.clear();
        sum_.reset();
        steps_ = 0;
        dropped_ = 0.0;
    }
    const char* name() const { return "FundingRateMean"; }
    bool is_ready() const { return buf_.size() >= window_; }
    std::uint64_t warmup_period() const { return window_; }

    std::uint64_t window() const { return window_; }

private:
    explicit FundingRateMean(std::uint64_t w) : window_(w), buf_(static_cast<std::size_t>(w)) {}
    static double tracked_add(double a, double t, double& dropped);
    double resum();
    std::uint64_t window_;
    FixedRing<double> buf_;
    GuardedSum sum_;
    std::uint64_t steps_ = 0;  // readings since the sum was last recomputed
    double dropped_ = 0.0;     // magnitude of the rounding since the sum was last exact
};

// How far the latest rate stands from the window mean, in population standard
// deviations, from sums of the rates' offsets to a shift re-anchored at the
// window mean every window readings.
class FundingRateZScore {
public:
    static Result<FundingRateZScore> create(std::uint64_t window);

    Result<OptDouble> update(double funding_rate);
    Result<void> batch(std::span<const double> funding_rate, std::span<double> out) {
        return readings_batch(*this, out, funding_rate);
    }
    void reset() {
        buf_.clear();
        sums_.reset();
    }
    const char* name() const { return "FundingRateZScore"; }
    bool is_ready() const { return buf_.size() == window_; }
    std::uint64_t warmup_period() const { return window_; }

    std::uint64_t window() const { return window_; }

private:
    explicit FundingRateZScore(std::uint64_t w) : window_(w), buf_(static_cast<std::size_t>(w)) {}
    std::uint64_t window_;
    FixedRing<double> buf_;
    RecenteredSums sums_;
};

}  // namespace tavelo
