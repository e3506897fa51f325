// KaseDevStop: a deviation stop placed the mean plus `dev` sample standard
// deviations of the last `period` two-bar true ranges away from the trend's
// extreme high or low.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/stops/stop_common.hpp"

namespace tavelo {

class KaseDevStop {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<KaseDevStop> create(std::uint64_t period, double dev);

    // (stop, direction).
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "KaseDevStop"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }
    std::pair<std::uint64_t, double> params() const { return {period_, dev_}; }
    std::uint64_t period() const { return period_; }
    double dev() const { return dev_; }

private:
    KaseDevStop(std::uint64_t n, double dev) : ranges_(n), period_(n), dev_(dev) {}

    std::optional<std::pair<double, double>> previous_;  // (high, low) of the last candle
    std::optional<std::array<double, 2>> last_;
    FixedRing<double> ranges_;  // the last `period` two-bar true ranges
    RecenteredSums sums_;       // offsets of the ranges from K, re-centred every period ranges
    std::uint64_t period_;
    double dev_;
    double trend_ = 0.0;
    double extreme_ = 0.0;  // highest high of the up trend, lowest low of the down trend
    double stop_ = 0.0;
};

}  // namespace tavelo
