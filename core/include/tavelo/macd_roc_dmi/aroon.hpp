// Aroon: how recently the highest high and the lowest low of the last n + 1
// candles occurred, as up and down lines from 0 (n bars ago) to 100 (this
// bar); AroonOscillator: up - down. Each extreme is kept with the bar holding it
// (ties to the newest) and the window rescanned only when that bar leaves.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "tavelo/blocks/high_low_window.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct AroonState {
    HighLowWindow<Ties::newest, Ties::newest> window;  // the last at most n + 1 bars
    std::uint64_t period;                              // n, 1..MAX_PERIOD

    explicit AroonState(std::uint64_t n) : window(static_cast<std::size_t>(n) + 1), period(n) {}
};

// (up, down) once the window holds n + 1 candles; ties go to the newest candle.
std::optional<std::array<double, 2>> aroon_update(AroonState& s, const Candle& c);
// The same over columns: row (up, down) of each bar into `out` (2 values a bar,
// NaN while the window fills) and, when `osc` is given, up - down into it;
// `fed` is set to the number of bars that entered.
Result<void> aroon_batch(AroonState& s, std::span<const double> high,
                         std::span<const double> low, double* rows, double* osc,
                         std::size_t& fed);

inline constexpr const char* AROON_LENGTH_MESSAGE = "high and low must be equal length";

class Aroon {
public:
    static constexpr const char* LENGTH_MESSAGE = AROON_LENGTH_MESSAGE;

    static Result<Aroon> create(std::uint64_t period);

    // The candle is validated by the caller.
    std::optional<std::array<double, 2>> update(const Candle& c) { return aroon_update(s_, c); }
    // Rows of (up, down); each bar enters as the candle (low, high, low, low).
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() { s_.window.reset(); }
    const char* name() const { return "Aroon"; }
    bool is_ready() const { return s_.window.full(); }
    std::uint64_t warmup_period() const { return s_.period + 1; }

    std::uint64_t period() const { return s_.period; }

private:
    explicit Aroon(std::uint64_t n) : s_(n) {}
    AroonState s_;
};

class AroonOscillator {
public:
    static constexpr const char* LENGTH_MESSAGE = AROON_LENGTH_MESSAGE;

    static Result<AroonOscillator> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() {
        last_value_.reset();
        s_.window.reset();
    }
    const char* name() const { return "AroonOscillator"; }
    bool is_ready() const { return last_value_.has_value(); }
    std::uint64_t warmup_period() const { return s_.period + 1; }

    std::uint64_t period() const { return s_.period; }
    OptDouble value() const { return last_value_; }

private:
    explicit AroonOscillator(std::uint64_t n) : s_(n) {}
    OptDouble last_value_;
    AroonState s_;
};

}  // namespace tavelo
