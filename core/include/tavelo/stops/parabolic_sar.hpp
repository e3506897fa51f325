// Parabolic stop-and-reverse over candles: PSAR, with one acceleration
// schedule for both directions, and SAREXT, with a schedule per direction, an
// optional forced start, an offset added at every reversal and a signed answer
// (negative while falling). Both read only the high and the low of a bar and
// answer from the second bar on.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/stops/stop_common.hpp"

namespace tavelo {

// The acceleration schedules and start rule of one stop-and-reverse line.
struct SarSchedule {
    double start_value = 0.0;        // > 0 forces a rising start at it, < 0 a falling one at |it|
    double offset_on_reverse = 0.0;  // share of the level added away from price at a reversal
    double init_long, step_long, max_long;
    double init_short, step_short, max_short;
    bool extended = false;           // SAREXT: forced start, reversal offset, signed answer
};

// The moving part of the line; every field returns to these values on reset
// except af, which returns to the rising schedule's start.
struct SarState {
    double prev_high = MISSING, prev_low = MISSING;        // the last bar fed
    double earlier_high = MISSING, earlier_low = MISSING;  // the bar before it
    double sar = MISSING;       // the stop level, always a price (never negated)
    double extreme = MISSING;   // highest high while rising, lowest low while falling
    double af = 0.0;            // current acceleration factor
    bool has_previous = false;  // a first bar has been stored
    bool started = false;       // a value has been given
    bool falling = false;       // direction of the current trend
};

// One bar (high, low) of the line: none for the first bar, then the stop
// level (negated while falling when the schedule is extended).
OptDouble sar_step(SarState& s, const SarSchedule& k, double high, double low);

class Psar {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<Psar> create(double af_start, double af_step, double af_max);

    OptDouble update(const Candle& c) { return sar_step(s_, k_, c.high, c.low); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { s_ = SarState{.af = k_.init_long}; }
    const char* name() const { return "PSAR"; }
    bool is_ready() const { return s_.started; }
    std::uint64_t warmup_period() const { return 2; }

private:
    explicit Psar(const SarSchedule& k) : k_(k), s_{.af = k.init_long} {}
    SarSchedule k_;
    SarState s_;
};

class Sarext {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<Sarext> create(double start_value, double offset_on_reverse,
                                 double accel_init_long, double accel_long, double accel_max_long,
                                 double accel_init_short, double accel_short,
                                 double accel_max_short);

    OptDouble update(const Candle& c) { return sar_step(s_, k_, c.high, c.low); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { s_ = SarState{.af = k_.init_long}; }
    const char* name() const { return "SAREXT"; }
    bool is_ready() const { return s_.started; }
    std::uint64_t warmup_period() const { return 2; }

private:
    explicit Sarext(const SarSchedule& k) : k_(k), s_{.af = k.init_long} {}
    SarSchedule k_;
    SarState s_;
};

}  // namespace tavelo
