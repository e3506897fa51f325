// Alligator and Gator: three smoothed averages of the median price (jaw, teeth,
// lips), each over its own window, answered on the bar they are computed on;
// the Gator answers their gaps instead.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/smma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/stops/stop_common.hpp"

namespace tavelo {

// The three lines shared by Alligator and GatorOscillator.
struct AlligatorState {
    SmmaState jaw_line, teeth_line, lips_line;
    std::uint64_t jaw, teeth, lips;

    void reset() {
        jaw_line.reset();
        teeth_line.reset();
        lips_line.reset();
    }
    bool seeded() const {
        return jaw_line.value.has_value() && teeth_line.value.has_value() &&
               lips_line.value.has_value();
    }
    std::uint64_t longest() const {
        std::uint64_t m = jaw > teeth ? jaw : teeth;
        return m > lips ? m : lips;
    }
};

// Zero lengths first (PeriodZero), then each above MAX_PERIOD in the order jaw,
// teeth, lips (InvalidPeriod).
Result<AlligatorState> alligator_new(std::uint64_t jaw, std::uint64_t teeth, std::uint64_t lips);
// (jaw, teeth, lips) once all three lines are seeded.
std::optional<std::array<double, 3>> alligator_update(AlligatorState& s, double high, double low);

class Alligator {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HL_LENGTH_MESSAGE;
    static Result<Alligator> create(std::uint64_t jaw, std::uint64_t teeth, std::uint64_t lips);

    std::optional<std::array<double, 3>> update(const Candle& c) {
        return alligator_update(s_, c.high, c.low);
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "Alligator"; }
    bool is_ready() const { return s_.seeded(); }
    std::uint64_t warmup_period() const { return s_.longest(); }

    std::uint64_t jaw() const { return s_.jaw; }
    std::uint64_t teeth() const { return s_.teeth; }
    std::uint64_t lips() const { return s_.lips; }

private:
    explicit Alligator(AlligatorState s) : s_(std::move(s)) {}
    AlligatorState s_;
};

class GatorOscillator {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<GatorOscillator> create(std::uint64_t jaw_period, std::uint64_t teeth_period,
                                          std::uint64_t lips_period);

    // (upper, lower) = (|jaw - teeth|, -|teeth - lips|).
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "GatorOscillator"; }
    bool is_ready() const { return s_.seeded(); }
    std::uint64_t warmup_period() const { return s_.longest(); }

private:
    explicit GatorOscillator(AlligatorState s) : s_(std::move(s)) {}
    AlligatorState s_;
};

}  // namespace tavelo
