// ElderRay: bull power = high - EMA(close), bear power = low - EMA(close), the
// distance of the bar's extremes from the trend line.
#pragma once

#include <array>
#include <optional>
#include <span>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

class ElderRay {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<ElderRay> create(std::uint64_t period);

    // (bull, bear) once the average exists. The candle is validated by the caller.
    std::optional<std::array<double, 2>> update(const Candle& c);
    // Rows (bull, bear) row-major into `out` (n * 2 values), NaN rows while
    // warming up; the first bad bar ends the call with InvalidCandle.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { ema_.reset(); }
    const char* name() const { return "ElderRay"; }
    bool is_ready() const { return ema_.seeded; }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit ElderRay(std::uint64_t n) : period_(n), ema_(n) {}
    std::uint64_t period_;
    EmaState ema_;  // the trend line: EMA of the closes
};

}  // namespace tavelo
