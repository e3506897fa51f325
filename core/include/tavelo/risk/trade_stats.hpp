// Trade statistics over the last `period` results (profit and loss figures or
// returns): WinRate, Expectancy, ProfitFactor, GainLossRatio, KellyCriterion and
// GainToPainRatio. A value above 0 is a win, below 0 a loss; 0 is neither but
// still counts towards `period`.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/risk/common.hpp"

namespace tavelo {

#define TAVELO_TRADE_COMMON(Cls, NAME)                                       \
public:                                                                      \
    static Result<Cls> create(std::uint64_t period);                         \
    OptDouble update(double x);                                  \
    TAVELO_RISK_SERIES_COMMON(NAME)                                          \
    bool is_ready() const { return ring_.full(); }                           \
    std::uint64_t warmup_period() const { return ring_.capacity(); }         \
    std::uint64_t period() const { return ring_.capacity(); }                \
                                                                             \
private:                                                                     \
    explicit Cls(std::uint64_t n) : ring_(n) {}                              \
    FixedRing<double> ring_;

// The share of wins.
class WinRate {
    TAVELO_TRADE_COMMON(WinRate, "WinRate")
    std::uint64_t win_count_ = 0;

public:
    void reset() {
        ring_.clear();
        win_count_ = 0;
    }
};

// The mean result in units of the average loss.
class Expectancy {
    TAVELO_TRADE_COMMON(Expectancy, "Expectancy")
    PeriodicWindowSum sum_;  // the values in the ring, re-summed once per lap
    GuardedSum loss_sum_;    // the magnitudes of its losses, re-summed with it
    std::uint64_t loss_count_ = 0;

public:
    void reset() {
        ring_.clear();
        sum_.reset();
        loss_sum_.reset();
        loss_count_ = 0;
    }
};

// Gross gains over gross losses.
class ProfitFactor {
    TAVELO_TRADE_COMMON(ProfitFactor, "ProfitFactor")

public:
    void reset() { ring_.clear(); }
};

// Average win over average loss.
class GainLossRatio {
    TAVELO_TRADE_COMMON(GainLossRatio, "GainLossRatio")

public:
    void reset() { ring_.clear(); }
};

// The Kelly fraction W - (1 - W) / R, not clamped.
class KellyCriterion {
    TAVELO_TRADE_COMMON(KellyCriterion, "KellyCriterion")

public:
    void reset() { ring_.clear(); }
};

// The net result over the gross losses.
class GainToPainRatio {
    TAVELO_TRADE_COMMON(GainToPainRatio, "GainToPainRatio")
    PeriodicWindowSum sum_;  // the values in the ring, re-summed once per lap
    GuardedSum pain_;        // the magnitudes of its losses, re-summed with it

public:
    void reset() {
        ring_.clear();
        sum_.reset();
        pain_.reset();
    }
};

#undef TAVELO_TRADE_COMMON

}  // namespace tavelo
