// ElderSafeZone: the low less `coeff` times the average downside penetration
// while up, the high plus `coeff` times the average upside penetration while
// down; a penetration is how far a bar's low (high) passed the previous bar's.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/stops/stop_common.hpp"

namespace tavelo {

class ElderSafeZone {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<ElderSafeZone> create(std::uint64_t period, double coeff);

    // (stop, direction).
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "ElderSafeZone"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }
    std::pair<std::uint64_t, double> params() const { return {period_, coeff_}; }
    std::uint64_t period() const { return period_; }
    double coeff() const { return coeff_; }

private:
    ElderSafeZone(std::uint64_t n, double coeff) : down_(n), up_(n), period_(n), coeff_(coeff) {}

    std::optional<std::pair<double, double>> previous_;  // (high, low) of the last candle
    std::optional<std::array<double, 2>> last_;
    FixedRing<double> down_;  // max(previous low - low, 0) of the last `period` bars
    FixedRing<double> up_;    // max(high - previous high, 0) of the same bars
    std::uint64_t period_;
    double coeff_;
    // Running sums of the rings; the count of positive terms of each is the
    // sum's own count of non-zero terms (every term is >= 0).
    GuardedSum down_sum_;
    GuardedSum up_sum_;
    double trend_ = 0.0;
    double stop_ = 0.0;
};

}  // namespace tavelo
