// ProjectionOscillator: where the close stands between the projection bands of
// the last `period` bars, 0 on the lower band and 100 on the upper one (50 when
// the bands coincide). Not clamped: a close outside the bands reads below 0 or
// above 100.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/projection_bands.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class ProjectionOscillator {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    // Period below 2 (0 included) or above MAX_PERIOD is InvalidPeriod.
    static Result<ProjectionOscillator> create(std::uint64_t period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) { return step(c.high, c.low, c.close); }
    // Each bar is checked as a candle whose open is its close; the first bad bar
    // ends the call with InvalidCandle after the bars before it were fed and written.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { bands_.reset(); }
    const char* name() const { return "ProjectionOscillator"; }
    bool is_ready() const { return bands_.full(); }
    std::uint64_t warmup_period() const { return bands_.period; }

    std::uint64_t period() const { return bands_.period; }

private:
    explicit ProjectionOscillator(ProjectionBandsState s) : bands_(std::move(s)) {}

    OptDouble step(double high, double low, double close);

    ProjectionBandsState bands_;
};

}  // namespace tavelo
