// Price impact and illiquidity: the Amihud ratio (absolute log return per unit
// of traded value, averaged over a window) and Kyle's lambda (the slope of mid
// changes on signed trade size over a window).
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/blocks/resummed_window.hpp"
#include "tavelo/blocks/trade.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class AmihudIlliquidity : public TradeInput<AmihudIlliquidity> {
public:
    static Result<AmihudIlliquidity> create(std::uint64_t period);
    OptDouble step(const Trade& t);
    void reset() {
        previous_.reset();
        last_.reset();
        ratios_.clear();
    }
    const char* name() const { return "AmihudIlliquidity"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return ratios_.period + 1; }
    std::uint64_t period() const { return ratios_.period; }

private:
    explicit AmihudIlliquidity(std::uint64_t n) : ratios_(n) {}
    OptDouble previous_;  // price of the last trade of non-zero size
    OptDouble last_;      // the last value answered
    ResummedWindow<1> ratios_;
};

class KylesLambda : public QuotedTradeInput<KylesLambda> {
public:
    static Result<KylesLambda> create(std::uint64_t window);
    OptDouble step(const Trade& t);
    void reset() {
        previous_mid_.reset();
        pairs_.clear();
        sums_.reset();
    }
    const char* name() const { return "KylesLambda"; }
    bool is_ready() const { return pairs_.full(); }
    std::uint64_t warmup_period() const { return pairs_.capacity() + 1; }
    std::uint64_t window() const { return pairs_.capacity(); }

private:
    explicit KylesLambda(std::uint64_t n) : pairs_(n) {}
    OptDouble previous_mid_;
    FixedRing<std::pair<double, double>> pairs_;  // (signed size, mid change)
    RecenteredPairSums sums_;
};

}  // namespace tavelo
