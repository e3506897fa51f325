// Volume-weighted support and resistance: over the last n bars, support is the
// volume-weighted mean of the lows and resistance that of the highs, so that
// heavily traded bars pull the levels towards their own range. A window without
// volume answers the plain means.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

class VolumeWeightedSr {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, volume must be equal length";
    using Levels = std::array<double, 2>;  // support, resistance

    static Result<VolumeWeightedSr> create(std::uint64_t period);

    // (support, resistance) once n bars are held; high, low and volume are read.
    std::optional<Levels> update(const Candle& c) { return step(c.high, c.low, c.volume); }
    // Rows are checked as the candle (low, high, low, low, volume).
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> volume, std::span<double> out);

    void reset();
    const char* name() const { return "VolumeWeightedSr"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

private:
    explicit VolumeWeightedSr(std::uint64_t n)
        : period_(n), highs_(n), lows_(n), volumes_(n) {}
    std::optional<Levels> step(double high, double low, double volume);
    // The five sums taken afresh from the window, oldest bar first from 0.0.
    double resum_high_volume() const;
    double resum_low_volume() const;

    std::uint64_t period_;
    FixedRing<double> highs_;
    FixedRing<double> lows_;
    FixedRing<double> volumes_;
    GuardedSum high_volume_;  // sum of high * volume
    GuardedSum low_volume_;   // sum of low * volume
    GuardedSum volume_;       // sum of volume
    GuardedSum high_;         // sum of highs
    GuardedSum low_;          // sum of lows
    std::uint64_t since_refresh_ = 0;
    std::optional<Levels> last_;
};

}  // namespace tavelo
