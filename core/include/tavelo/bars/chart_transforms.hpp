// Per-candle chart transforms with the ordinary indicator surface: the
// line-break direction, equivolume and candle-volume boxes, new price lines
// and the Heikin-Ashi family.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/heikin_ashi.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// The line-break direction: +1.0 or -1.0 from the first line on.
class ThreeLineBreak {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<ThreeLineBreak> create(std::uint64_t lines);

    // The candle is validated by the caller; only its close is used.
    OptDouble update(const Candle& c) { return step(c.close); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        closes_.clear();
        direction_ = 0;
        last_.reset();
    }
    const char* name() const { return "ThreeLineBreak"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }

private:
    explicit ThreeLineBreak(std::uint64_t lines) : lines_(lines) {}
    OptDouble step(double b);

    std::uint64_t lines_;
    std::deque<double> closes_;  // the first close, then each line's close; newest `lines_`
    std::int8_t direction_ = 0;
    OptDouble last_;
};

// (height, width): the candle's range and its volume over the mean volume.
class Equivolume {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, volume must be equal length";

    static Result<Equivolume> create(std::uint64_t period);

    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> volume, std::span<double> out);
    void reset() {
        volume_.reset();
        last_.reset();
    }
    const char* name() const { return "Equivolume"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return volume_.period; }

private:
    explicit Equivolume(std::uint64_t n) : volume_(n) {}
    SmaState volume_;
    std::optional<std::array<double, 2>> last_;
};

// (body, width): the candle's signed body and its volume over the mean volume.
class CandleVolume {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, close, volume must be equal length";

    static Result<CandleVolume> create(std::uint64_t period);

    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> open, std::span<const double> close,
                       std::span<const double> volume, std::span<double> out);
    void reset() {
        volume_.reset();
        last_.reset();
    }
    const char* name() const { return "CandleVolume"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return volume_.period; }

private:
    explicit CandleVolume(std::uint64_t n) : volume_(n) {}
    SmaState volume_;
    std::optional<std::array<double, 2>> last_;
};

// -1.0 once `count` higher closes in a row, +1.0 once `count` lower closes, else 0.0.
class NewPriceLines {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<NewPriceLines> create(std::uint64_t count);

    OptDouble update(const Candle& c) { return step(c.close); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        previous_.reset();
        up_ = down_ = 0;
        last_.reset();
    }
    const char* name() const { return "NewPriceLines"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }

private:
    explicit NewPriceLines(std::uint64_t count) : count_(count) {}
    OptDouble step(double c);

    std::uint64_t count_;
    OptDouble previous_;
    std::uint64_t up_ = 0;
    std::uint64_t down_ = 0;
    OptDouble last_;
};

// The Heikin-Ashi candle of each candle.
class HeikinAshi {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, high, low, close must be equal length";

    static Result<HeikinAshi> create() { return HeikinAshi(); }

    std::array<double, 4> update(const Candle& c) {
        return rule_.step(c.open, c.high, c.low, c.close);
    }
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset() { rule_.reset(); }
    const char* name() const { return "HeikinAshi"; }
    bool is_ready() const { return rule_.previous.has_value(); }
    std::uint64_t warmup_period() const { return 1; }

private:
    HeikinAshi() = default;
    HeikinAshiRule rule_;
};

// The Heikin-Ashi candle of the candle whose four prices are each smoothed by
// an exponential average of `period`.
class SmoothedHeikinAshi {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, high, low, close must be equal length";

    static Result<SmoothedHeikinAshi> create(std::uint64_t period);

    std::optional<std::array<double, 4>> update(const Candle& c);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset();
    const char* name() const { return "SmoothedHeikinAshi"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

private:
    explicit SmoothedHeikinAshi(std::uint64_t n)
        : ema_{EmaState(n), EmaState(n), EmaState(n), EmaState(n)}, period_(n) {}
    HeikinAshiRule rule_;
    std::array<EmaState, 4> ema_;  // open, high, low, close
    std::uint64_t period_;
    std::optional<std::array<double, 4>> last_;
};

// An exponential average of `period` over the Heikin-Ashi body (ha_close - ha_open).
class HeikinAshiOscillator {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, high, low, close must be equal length";

    static Result<HeikinAshiOscillator> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset() {
        rule_.reset();
        ema_.reset();
        last_.reset();
    }
    const char* name() const { return "HeikinAshiOscillator"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return ema_.period; }

private:
    explicit HeikinAshiOscillator(std::uint64_t n) : ema_(n) {}
    HeikinAshiRule rule_;
    EmaState ema_;
    OptDouble last_;
};

}  // namespace tavelo
