// PGO, the pretty good oscillator: how far the close stands from its simple
// average, in units of an exponentially averaged true range,
// (close - SMA(close, n)) / ATR(n).
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct PgoState {
    OptDouble prev_close;  // the previous candle's close
    OptDouble last_value;  // the last value computed
    EmaState atr_ema;                  // the average true range (EMA rule, not Wilder's)
    SmaState close_sma;                // the simple average of the closes
    EqualRun close_run;                // the closes equal to the newest one at the end
    std::uint64_t period;

    explicit PgoState(std::uint64_t n) : atr_ema(n), close_sma(n), period(n) {}
};

OptDouble pgo_update(PgoState& s, const Candle& c);

class Pgo {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low and close must be equal length";

    static Result<Pgo> create(std::uint64_t period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) { return pgo_update(s_, c); }
    // The first bad bar ends the call with InvalidCandle after the bars before it
    // were fed and written.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "PGO"; }
    bool is_ready() const { return s_.last_value.has_value(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }

private:
    explicit Pgo(std::uint64_t n) : s_(n) {}
    PgoState s_;
};

}  // namespace tavelo
