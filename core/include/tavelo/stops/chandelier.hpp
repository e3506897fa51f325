// Stop pairs from the window extremes and Wilder's ATR: ChandelierExit hangs
// the long stop below the highest high and the short stop above the lowest low;
// ChandeKrollStop takes the extremes of the last stop_period such first stops.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/stops/stop_common.hpp"

namespace tavelo {

class ChandelierExit {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<ChandelierExit> create(std::uint64_t period, double multiplier);

    // (long_stop, short_stop).
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        atr_.reset();
        highs_.clear();
        lows_.clear();
    }
    const char* name() const { return "ChandelierExit"; }
    bool is_ready() const { return highs_.full(); }
    std::uint64_t warmup_period() const { return period_; }
    std::pair<std::uint64_t, double> params() const { return {period_, multiplier_}; }
    std::uint64_t period() const { return period_; }
    double multiplier() const { return multiplier_; }

private:
    ChandelierExit(std::uint64_t n, double m)
        : atr_(n), highs_(n), lows_(n), period_(n), multiplier_(m) {}
    AtrState atr_;
    FixedRing<double> highs_;
    FixedRing<double> lows_;
    std::uint64_t period_;
    double multiplier_;
};

class ChandeKrollStop {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<ChandeKrollStop> create(std::uint64_t atr_period, double atr_multiplier,
                                          std::uint64_t stop_period);

    // (stop_long, stop_short).
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        atr_.reset();
        highs_.clear();
        lows_.clear();
        high_stops_.clear();
        low_stops_.clear();
    }
    const char* name() const { return "ChandeKrollStop"; }
    bool is_ready() const { return high_stops_.full(); }
    // Both lengths are at most MAX_PERIOD, so the sum cannot wrap.
    std::uint64_t warmup_period() const { return atr_period_ + stop_period_ - 1; }
    std::tuple<std::uint64_t, double, std::uint64_t> params() const {
        return {atr_period_, atr_multiplier_, stop_period_};
    }
    std::uint64_t atr_period() const { return atr_period_; }
    double atr_multiplier() const { return atr_multiplier_; }
    std::uint64_t stop_period() const { return stop_period_; }

private:
    ChandeKrollStop(std::uint64_t n, double m, std::uint64_t q)
        : atr_(n), highs_(n), lows_(n), high_stops_(q), low_stops_(q),
          atr_period_(n), atr_multiplier_(m), stop_period_(q) {}
    AtrState atr_;
    FixedRing<double> highs_;
    FixedRing<double> lows_;
    FixedRing<double> high_stops_;  // the last stop_period first high stops
    FixedRing<double> low_stops_;   // the last stop_period first low stops
    std::uint64_t atr_period_;
    double atr_multiplier_;
    std::uint64_t stop_period_;
};

}  // namespace tavelo
