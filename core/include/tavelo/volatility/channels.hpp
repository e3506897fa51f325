// Price channels and VWAP deviation bands: Donchian, FractalChaosBands and
// VwapStdDevBands, bands drawn from the price path itself.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/high_low_window.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

inline constexpr const char* HIGH_LOW_LENGTH_MESSAGE = "high and low must be equal length";

// A high/low bar of a column batch: both finite and high >= low; nullptr when
// valid, else the candle message. The bar enters the step as a candle whose
// open and close are its low (volume 0, timestamp 0).
const char* high_low_bar_check(double high, double low);
inline Candle high_low_candle(double high, double low) {
    return Candle{low, high, low, low, 0.0, 0};
}

// The highest high and lowest low of the last `period` bars and their midpoint.
// The extremes are kept with the bar holding each (ties to the oldest) and the
// window is rescanned only when that bar leaves.
class Donchian {
public:
    static constexpr const char* LENGTH_MESSAGE = HIGH_LOW_LENGTH_MESSAGE;
    static Result<Donchian> create(std::uint64_t period);

    // (upper, middle, lower); the candle is validated by the caller.
    std::optional<std::array<double, 3>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() { window_.reset(); }
    const char* name() const { return "DonchianChannels"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return period_; }

private:
    explicit Donchian(std::uint64_t n) : window_(n), period_(n) {}
    // Only a bar's high and low take part in the channel.
    HighLowWindow<Ties::oldest, Ties::oldest> window_;
    std::uint64_t period_;
};

// The high of the latest confirmed up fractal and the low of the latest
// confirmed down fractal, a fractal's bar being strictly beyond the k bars on
// each side of it.
class FractalChaosBands {
public:
    static constexpr const char* LENGTH_MESSAGE = HIGH_LOW_LENGTH_MESSAGE;
    static Result<FractalChaosBands> create(std::uint64_t k);

    // (upper, lower) once both kinds of fractal have been confirmed.
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() {
        upper_.reset();
        lower_.reset();
        window_.clear();
    }
    const char* name() const { return "FractalChaosBands"; }
    bool is_ready() const { return upper_.has_value() && lower_.has_value(); }
    std::uint64_t warmup_period() const { return 2 * k_ + 1; }

private:
    struct Bar {
        double high = 0.0;
        double low = 0.0;
    };
    explicit FractalChaosBands(std::uint64_t k) : window_(2 * k + 1), k_(k) {}
    OptDouble upper_;
    OptDouble lower_;
    FixedRing<Bar> window_;
    std::uint64_t k_;
};

// The volume-weighted mean of the typical price since construction or reset,
// with bands `multiplier` volume-weighted standard deviations around it.
class VwapStdDevBands {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close, volume must be equal length";
    static Result<VwapStdDevBands> create(double multiplier);

    // (upper, middle, lower, stddev) once the cumulative volume is not zero.
    std::optional<std::array<double, 4>> update(const Candle& c) {
        return step(c.high, c.low, c.close, c.volume);
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() {
        shift_ = s1_ = s2_ = volume_ = 0.0;
        shift_set_ = volume_seen_ = false;
    }
    const char* name() const { return "VwapStdDevBands"; }
    bool is_ready() const { return volume_seen_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    explicit VwapStdDevBands(double m) : multiplier_(m) {}
    std::optional<std::array<double, 4>> step(double h, double l, double c, double v);
    double multiplier_;
    double shift_ = 0.0;   // K, the first bar's typical price
    double s1_ = 0.0;      // sum of v * (tp - K)
    double s2_ = 0.0;      // sum of (tp - K)^2 * v
    double volume_ = 0.0;  // cumulative volume
    bool shift_set_ = false;
    bool volume_seen_ = false;
};

}  // namespace tavelo
