// QQE: a smoothed RSI with a trailing line at a volatility-scaled distance that
// flips side when the smoothed RSI crosses the opposite line.
#pragma once

#include <array>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/rsi_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Qqe {
public:
    static Result<Qqe> create(std::uint64_t rsi_period, std::uint64_t smoothing, double factor);

    // (rsi_ma, trailing_line), or none while warming up.
    std::optional<std::array<double, 2>> update(double x);
    // Row-major n x 2 output: (rsi_ma, trailing_line) or (NaN, NaN) per input.
    void batch(std::span<const double> x, std::span<double> out);
    void reset();
    const char* name() const { return "QQE"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return 5 * rsi_period_ + smoothing_ - 3; }

    double factor() const { return factor_; }

private:
    Qqe(RsiState rsi, std::uint64_t rsi_period, std::uint64_t smoothing, double factor)
        : rsi_(std::move(rsi)),
          rsi_ema_(smoothing),
          atr_rsi_(2 * rsi_period - 1),
          atr_rsi_ma_(2 * rsi_period - 1),
          factor_(factor),
          rsi_period_(rsi_period),
          smoothing_(smoothing) {}

    struct Lines {
        double long_line;   // trails below the smoothed RSI
        double short_line;  // trails above the smoothed RSI
    };

    RsiState rsi_;
    OptDouble prev_rsi_ma_;
    std::optional<Lines> lines_;
    std::int8_t trend_dir_ = 1;  // +1 up, -1 down; written with the first pair of lines
    std::optional<std::array<double, 2>> value_;
    EmaState rsi_ema_;     // smoothed RSI, period `smoothing`
    EmaState atr_rsi_;     // average |change| of the smoothed RSI, period 2n - 1
    EmaState atr_rsi_ma_;  // average of atr_rsi, period 2n - 1
    double factor_;
    std::uint64_t rsi_period_;
    std::uint64_t smoothing_;
};

}  // namespace tavelo
