// Spread estimators: the Roll measure (from the serial covariance of price
// changes), the effective spread (against the quote midpoint at the trade) and
// the realized spread (against the midpoint `horizon` trades later).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/trade.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class RollMeasure : public TradeInput<RollMeasure> {
public:
    static Result<RollMeasure> create(std::uint64_t period);
    OptDouble step(const Trade& t);
    void reset() {
        previous_.reset();
        changes_.clear();
        std::fill(scratch_.begin(), scratch_.end(), 0.0);
    }
    const char* name() const { return "RollMeasure"; }
    bool is_ready() const { return changes_.full(); }
    std::uint64_t warmup_period() const { return changes_.capacity() + 1; }
    std::uint64_t period() const { return changes_.capacity(); }

private:
    explicit RollMeasure(std::uint64_t n) : changes_(n), scratch_(n) {}
    OptDouble previous_;
    FixedRing<double> changes_;    // price changes, oldest first
    std::vector<double> scratch_;  // the window in order, for each computation
};

// Twice the side-signed distance of the price from the mid, relative to the
// mid, in basis points.
double effective_spread_bps(double price, double mid, double sign);

class EffectiveSpread : public QuotedTradeInput<EffectiveSpread> {
public:
    static Result<EffectiveSpread> create() { return EffectiveSpread(); }
    OptDouble step(const Trade& t) {
        seen_ = true;
        return effective_spread_bps(t.price, t.mid, t.sign());
    }
    void reset() { seen_ = false; }
    const char* name() const { return "EffectiveSpread"; }
    bool is_ready() const { return seen_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    bool seen_ = false;
};

class RealizedSpread : public QuotedTradeInput<RealizedSpread> {
public:
    static Result<RealizedSpread> create(std::uint64_t horizon);
    OptDouble step(const Trade& t);
    void reset() {
        pending_.clear();
        ready_ = false;
    }
    const char* name() const { return "RealizedSpread"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return horizon_ + 1; }
    std::uint64_t horizon() const { return horizon_; }

private:
    explicit RealizedSpread(std::uint64_t h) : horizon_(h), pending_(h + 1) {}
    std::uint64_t horizon_;
    FixedRing<std::array<double, 3>> pending_;  // (sign, price, mid) of unmeasured trades
    bool ready_ = false;
};

}  // namespace tavelo
