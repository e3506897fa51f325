// WaveTrend: a channel oscillator on candles. The typical price is followed by an
// exponential average (the channel); each price's distance from the channel, in
// units of 0.015 times the averaged absolute distance, is the channel index; its
// exponential average is the wave line and the simple average of the wave line
// is the signal line. Each candle answers (wave, signal).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

struct WaveTrendState {
    std::optional<std::array<double, 2>> last_value;  // the last (wave, signal) answered
    EmaState channel_ema;    // the channel: average of the typical price
    EmaState deviation_ema;  // average absolute distance of the price from the channel
    EmaState wave_ema;       // average of the channel index: the wave line
    SmaState signal_sma;     // simple average of the wave line: the signal line
    std::uint64_t channel_period;
    std::uint64_t average_period;
    std::uint64_t signal_period;

    WaveTrendState(std::uint64_t channel, std::uint64_t average, std::uint64_t signal)
        : channel_ema(channel), deviation_ema(channel), wave_ema(average), signal_sma(signal),
          channel_period(channel), average_period(average), signal_period(signal) {}
};

std::optional<std::array<double, 2>> wavetrend_update(WaveTrendState& s, const Candle& c);

class WaveTrend {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<WaveTrend> create(std::uint64_t channel_period, std::uint64_t average_period,
                                    std::uint64_t signal_period);
    // The customary setting (10, 21, 4), built without checks.
    static WaveTrend classic() { return WaveTrend(10, 21, 4); }

    // The candle is validated by the caller.
    std::optional<std::array<double, 2>> update(const Candle& c) {
        return wavetrend_update(s_, c);
    }
    // Rows (wave, signal) row-major into `out` (n * 2 values), NaN rows where there
    // is no pair; the first bad bar ends the call with InvalidCandle.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "WaveTrend"; }
    bool is_ready() const { return s_.last_value.has_value(); }
    // Each stage starts with the candle on which the stage before it first
    // answers: the deviation average answers at candle 2 x channel - 1, the
    // wave line at 2 x channel + average - 2, the pair at the candle below.
    std::uint64_t warmup_period() const {
        return 2 * s_.channel_period + s_.average_period + s_.signal_period - 3;
    }

    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> periods() const {
        return {s_.channel_period, s_.average_period, s_.signal_period};
    }
    std::uint64_t channel_period() const { return s_.channel_period; }
    std::uint64_t average_period() const { return s_.average_period; }
    std::uint64_t signal_period() const { return s_.signal_period; }

private:
    WaveTrend(std::uint64_t channel, std::uint64_t average, std::uint64_t signal)
        : s_(channel, average, signal) {}
    WaveTrendState s_;
};

}  // namespace tavelo
