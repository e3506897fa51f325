// Stops whose distance from price is a multiple of Wilder's average true range
// (the AtrState block): SuperTrend, AtrTrailingStop, VoltyStop, YoyoExit and
// AtrRatchet. Each answers nothing until its ATR is seeded, on the atr_period-th
// candle.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/stops/stop_common.hpp"

namespace tavelo {

// A multiplier finite and positive (NonPositiveMultiplier), then the ATR
// period (PeriodZero, InvalidPeriod): the constructor checks of the ATR stops.
Result<void> check_atr_stop(double multiplier, std::uint64_t atr_period);

// Two bands are carried from candle to candle, and the direction decides which of them is the
// answer. The direction is returned as a double because it shares one array with the value.
class SuperTrend {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    // The constructor is private and checks nothing itself, so settings enter through here, and a
    // refusal comes back in the Result instead of an object.
    static Result<SuperTrend> create(std::uint64_t atr_period, double multiplier);

    // (value, direction): the lower band while up (+1), the upper band while down (-1).
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    // Emptying bands_ is what makes is_ready false again. The period and multiplier stay, so the
    // object can take a new series with the same settings.
    void reset() {
        atr_.reset();
        bands_.reset();
    }
    const char* name() const { return "SuperTrend"; }
    bool is_ready() const { return bands_.has_value(); }
    // The ATR is built with this same length and the bands need its value. With atr_period 10,
    // nine candles answer nothing and the tenth gives the first pair.
    std::uint64_t warmup_period() const { return atr_period_; }
    std::pair<std::uint64_t, double> params() const { return {atr_period_, multiplier_}; }
    std::uint64_t atr_period() const { return atr_period_; }
    double multiplier() const { return multiplier_; }

private:
    SuperTrend(std::uint64_t n, double m) : atr_(n), multiplier_(m), atr_period_(n) {}
    AtrState atr_;
    // Empty until the ATR is seeded, which is why readiness is read from here. Keep the upper band
    // first: both halves are plain doubles, so a swap would compile unnoticed.
    std::optional<std::pair<double, double>> bands_;  // (final upper, final lower)
    // A plain double, so 0.0 cannot be told from a real close; whether bands exist has to be asked
    // of bands_.
    double last_close_ = 0.0;
    // Holds +1 or -1 in the same coding that update answers; a new object starts on the up side.
    double direction_ = 1.0;
    // Scales the ATR into a distance from price: an ATR of 2 with a multiplier of 3 gives 6.
    double multiplier_;
    std::uint64_t atr_period_;
};

// Answers a single stop level without a direction, so a caller sees only the price of the stop.
class AtrTrailingStop {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<AtrTrailingStop> create(std::uint64_t atr_period, double multiplier);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        atr_.reset();
        last_close_.reset();
        stop_.reset();
    }
    const char* name() const { return "AtrTrailingStop"; }
    // Readiness follows the stop, not last_close_: holding a close alone does not make an answer.
    bool is_ready() const { return stop_.has_value(); }
    std::uint64_t warmup_period() const { return atr_period_; }
    std::pair<std::uint64_t, double> params() const { return {atr_period_, multiplier_}; }
    std::uint64_t atr_period() const { return atr_period_; }
    double multiplier() const { return multiplier_; }

private:
    AtrTrailingStop(std::uint64_t n, double m) : atr_(n), multiplier_(m), atr_period_(n) {}
    AtrState atr_;
    // Optional, so that having no earlier close stays distinct from a close of 0.0.
    OptDouble last_close_;
    OptDouble stop_;
    double multiplier_;
    std::uint64_t atr_period_;
};

// The state is a side and the extreme close of that side. The two belong together, since long_
// decides whether extreme_ is a highest or a lowest close.
class VoltyStop {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<VoltyStop> create(std::uint64_t atr_period, double multiplier);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    // Restores the long side as well as dropping the extreme, so a reused object starts on the
    // same side as a new one.
    void reset() {
        atr_.reset();
        extreme_.reset();
        long_ = true;
    }
    const char* name() const { return "VoltyStop"; }
    bool is_ready() const { return extreme_.has_value(); }
    std::uint64_t warmup_period() const { return atr_period_; }
    std::pair<std::uint64_t, double> params() const { return {atr_period_, multiplier_}; }
    std::uint64_t atr_period() const { return atr_period_; }
    double multiplier() const { return multiplier_; }

private:
    VoltyStop(std::uint64_t n, double m) : atr_(n), atr_period_(n), multiplier_(m) {}
    AtrState atr_;
    OptDouble extreme_;  // highest close while long, lowest while short
    std::uint64_t atr_period_;
    double multiplier_;
    bool long_ = true;
};

// Besides the stop level it keeps an in-trade flag, which update's single number does not carry;
// callers read it through in_trade().
class YoyoExit {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<YoyoExit> create(std::uint64_t atr_period, double multiplier);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        atr_.reset();
        stop_.reset();
        in_trade_ = true;
    }
    const char* name() const { return "YoyoExit"; }
    // Depends on the stop alone, so being out of the trade does not make the object unready.
    bool is_ready() const { return stop_.has_value(); }
    std::uint64_t warmup_period() const { return atr_period_; }
    std::pair<std::uint64_t, double> params() const { return {atr_period_, multiplier_}; }
    // True from construction and again after reset, even before the first stop exists; check
    // is_ready() first if that difference matters.
    bool in_trade() const { return in_trade_; }
    std::uint64_t atr_period() const { return atr_period_; }
    double multiplier() const { return multiplier_; }

private:
    YoyoExit(std::uint64_t n, double m) : atr_(n), atr_period_(n), multiplier_(m) {}
    AtrState atr_;
    OptDouble stop_;
    std::uint64_t atr_period_;
    double multiplier_;
    bool in_trade_ = true;
};

// Takes two factors, a starting multiplier and an increment, where the other ATR stops take one
// multiplier.
class AtrRatchet {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<AtrRatchet> create(std::uint64_t atr_period, double start_mult, double increment);

    // (value, direction).
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    // The trend must return to 0 along with last_, because 0 is the mark for no value yet.
    void reset() {
        atr_.reset();
        last_.reset();
        trend_ = 0.0;
        stop_ = 0.0;
    }
    const char* name() const { return "AtrRatchet"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return atr_period_; }
    // Same order as the arguments of create, so the tuple can be used to build an equal object.
    std::tuple<std::uint64_t, double, double> params() const {
        return {atr_period_, start_mult_, increment_};
    }
    std::uint64_t atr_period() const { return atr_period_; }
    double start_mult() const { return start_mult_; }
    double increment() const { return increment_; }

private:
    AtrRatchet(std::uint64_t n, double s, double i)
        : atr_(n), atr_period_(n), start_mult_(s), increment_(i) {}
    AtrState atr_;
    // The whole latest answer, value and direction, kept as one optional so both appear and vanish
    // together.
    std::optional<std::array<double, 2>> last_;
    std::uint64_t atr_period_;
    double start_mult_;
    double increment_;
    double trend_ = 0.0;  // 0 before the first value, then +1 or -1
    // Its 0.0 is only a starting value and means no stop level while trend_ is 0.
    double stop_ = 0.0;
};

}  // namespace tavelo
