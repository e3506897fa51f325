// Running lines that carry the traded volume along with the move of the close:
// OBV (on-balance volume), VolumePriceTrend, NVI and PVI (negative and positive
// volume indices). Every bar, the first included, yields a value: the first bar
// only records the reference close (and volume).
#pragma once

#include <optional>
#include <span>

#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

inline constexpr const char* CLOSE_VOLUME_LENGTH_MESSAGE = "close and volume must be equal length";

// OBV (PriceWeighted = false) adds the volume on up closes and takes it away on
// down closes; VolumePriceTrend (PriceWeighted = true) adds the volume times
// the relative change of the close.
template <bool PriceWeighted>
class VolumeLine {
public:
    static constexpr const char* LENGTH_MESSAGE = CLOSE_VOLUME_LENGTH_MESSAGE;
    static Result<VolumeLine> create() { return VolumeLine(); }

    double update(const Candle& c) { return step(c.close, c.volume); }
    Result<void> batch(std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() { *this = VolumeLine(); }
    const char* name() const { return PriceWeighted ? "VPT" : "OBV"; }
    bool is_ready() const { return seen_; }
    std::uint64_t warmup_period() const { return 1; }

    OptDouble value() const { return seen_ ? OptDouble(line_) : std::nullopt; }

private:
    double step(double c, double v);
    OptDouble prev_close_;
    double line_ = 0.0;
    bool seen_ = false;
};

using Obv = VolumeLine<false>;
using VolumePriceTrend = VolumeLine<true>;

// NVI (Positive = false) moves its index on bars whose volume fell, PVI
// (Positive = true) on bars whose volume rose.
template <bool Positive>
class VolumeIndex {
public:
    static constexpr const char* LENGTH_MESSAGE = CLOSE_VOLUME_LENGTH_MESSAGE;

    // Any float, NaN and the infinities included, becomes the starting index,
    // also after each reset.
    static Result<VolumeIndex> create(double baseline) { return VolumeIndex(baseline); }

    double update(const Candle& c) { return step(c.close, c.volume); }
    Result<void> batch(std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() { *this = VolumeIndex(baseline_); }
    const char* name() const { return Positive ? "PVI" : "NVI"; }
    bool is_ready() const { return seen_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    explicit VolumeIndex(double baseline) : baseline_(baseline), index_(baseline) {}
    double step(double c, double v);
    double baseline_;  // the index of a new object and of a reset one
    OptDouble prev_close_;
    OptDouble prev_volume_;
    double index_;
    bool seen_ = false;
};

using Nvi = VolumeIndex<false>;
using Pvi = VolumeIndex<true>;

}  // namespace tavelo
