// WilliamsR: where the close lies inside the range of the last `period` candles,
// from -100 (at the lowest low) to 0 (at the highest high). The window extremes
// are kept with the bar holding each (ties to the oldest) and rescanned only when
// that bar leaves.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/high_low_window.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct WilliamsRState {
    HighLowWindow<Ties::oldest, Ties::oldest> window;  // the last `period` bars
    std::uint64_t period;

    explicit WilliamsRState(std::uint64_t n) : window(n), period(n) {}
};

OptDouble williams_r_update(WilliamsRState& s, const Candle& c);

class WilliamsR {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<WilliamsR> create(std::uint64_t period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) { return williams_r_update(s_, c); }
    // The first bad bar ends the call with InvalidCandle after the bars before it
    // were fed and written.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { s_.window.reset(); }
    const char* name() const { return "WilliamsR"; }
    bool is_ready() const { return s_.window.full(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }

private:
    explicit WilliamsR(std::uint64_t n) : s_(n) {}
    WilliamsRState s_;
};

}  // namespace tavelo
