// How much is traded against how the price moves: TradeVolumeIndex (volume
// signed by the last move larger than a tick), ForceIndex (an exponential
// average of change times volume), MarketFacilitationIndex (range per unit of
// volume) and BetterVolume (a per-bar code for climax, churn and low-volume
// bars against a trailing window).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/volume/cumulative_lines.hpp"

namespace tavelo {

class TradeVolumeIndex {
public:
    static constexpr const char* LENGTH_MESSAGE = CLOSE_VOLUME_LENGTH_MESSAGE;
    static constexpr const char* MIN_TICK_MESSAGE =
        "trade volume index min_tick must be finite and non-negative";
    static Result<TradeVolumeIndex> create(double min_tick);

    OptDouble update(const Candle& c) { return step(c.close, c.volume); }
    Result<void> batch(std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset();
    const char* name() const { return "TradeVolumeIndex"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }

    double min_tick() const { return min_tick_; }

private:
    explicit TradeVolumeIndex(double t) : min_tick_(t) {}
    OptDouble step(double c, double v);
    OptDouble prev_close_;
    OptDouble last_;
    double min_tick_;
    double direction_ = 0.0;
    double line_ = 0.0;
};

class ForceIndex {
public:
    static constexpr const char* LENGTH_MESSAGE = CLOSE_VOLUME_LENGTH_MESSAGE;
    static Result<ForceIndex> create(std::uint64_t period);

    OptDouble update(const Candle& c) { return step(c.close, c.volume); }
    Result<void> batch(std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() {
        prev_close_.reset();
        ema_.reset();
    }
    const char* name() const { return "ForceIndex"; }
    bool is_ready() const { return ema_.seeded; }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }

private:
    explicit ForceIndex(std::uint64_t n) : ema_(n), period_(n) {}
    // Defined here so that the batch loop inlines it.
    OptDouble step(double c, double v) {
        if (!prev_close_) {
            prev_close_ = c;
            return std::nullopt;
        }
        const double p = *prev_close_;
        prev_close_ = c;
        const double force = (c - p) * v;
        // An overflowed force answers none and leaves the average as it was.
        return ema_stage_update(ema_, force);
    }
    OptDouble prev_close_;
    EmaState ema_;
    std::uint64_t period_;
};

class MarketFacilitationIndex {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, volume must be equal length";
    static Result<MarketFacilitationIndex> create() { return MarketFacilitationIndex(); }

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> volume, std::span<double> out);
    void reset() { *this = MarketFacilitationIndex(); }
    const char* name() const { return "MarketFacilitationIndex"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    double last_ = 0.0;
    bool ready_ = false;
};

class BetterVolume {
public:
    static constexpr const char* LENGTH_MESSAGE =
        "open, high, low, close, volume must be equal length";
    static Result<BetterVolume> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<const double> volume, std::span<double> out);
    void reset() {
        window_.clear();
        last_.reset();
    }
    const char* name() const { return "BetterVolume"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    // One bar of the window: its volume, volume x range, whether the range is
    // positive and volume / range, computed once when the bar enters.
    struct Entry {
        double volume = 0.0;
        double climax = 0.0;
        bool positive = false;
        double churn = 0.0;
    };
    explicit BetterVolume(std::uint64_t n) : window_(n), period_(n) {}
    OptDouble last_;
    FixedRing<Entry> window_;
    std::uint64_t period_;
};

}  // namespace tavelo
