// Regression channels: LinRegChannel, StandardErrorBands and ProjectionBands,
// bands around least-squares lines recomputed in full over the window at every
// update (nothing but the window is kept between updates, so nothing drifts).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/projection_bands.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// The regression line through the last n values at the newest bar, with a
// band of `multiplier` residual standard deviations, the residual sum of
// squares divided by n (channel) or by n - 2 (standard error of the estimate).
struct RegressionBandsState {
    using Row = std::array<double, 3>;

    FixedRing<double> window;  // the last n finite inputs, oldest first
    std::uint64_t period;      // n
    double multiplier;
    double sum_x;              // S, the sum of the positions 0 .. n - 1
    double sum_xx;             // Q, the sum of their squares
    double divisor_offset;     // 0 (divide by n) or 2 (divide by n - 2)

    RegressionBandsState(std::uint64_t n, double multiplier, double divisor_offset);

    // Period below `min_period` (0 included) is InvalidPeriod with `message`,
    // then MAX_PERIOD, then the multiplier.
    static Result<void> check(std::uint64_t period, double multiplier, std::uint64_t min_period,
                              const char* message);
    std::optional<Row> update(double x);
    void batch(std::span<const double> x, std::span<double> out);
};

// The two regression channels differ only in their name, their least period
// and the divisor of the residual sum of squares.
template <class Kind>
class RegressionChannel {
public:
    static constexpr const char* PERIOD_MESSAGE = Kind::PERIOD_MESSAGE;

    static Result<RegressionChannel> create(std::uint64_t period, double multiplier) {
        if (auto r = RegressionBandsState::check(period, multiplier, Kind::MIN_PERIOD,
                                                 Kind::PERIOD_MESSAGE);
            !r)
            return fail(r.error());
        return RegressionChannel(RegressionBandsState(period, multiplier, Kind::DIVISOR_OFFSET));
    }

    std::optional<std::array<double, 3>> update(double x) { return s_.update(x); }
    void batch(std::span<const double> x, std::span<double> out) { s_.batch(x, out); }
    void reset() { s_.window.clear(); }
    const char* name() const { return Kind::NAME; }
    bool is_ready() const { return s_.window.full(); }
    std::uint64_t warmup_period() const { return s_.period; }

private:
    explicit RegressionChannel(RegressionBandsState s) : s_(std::move(s)) {}
    RegressionBandsState s_;
};

// Residuals over n: the residual standard deviation.
struct LinRegChannelKind {
    static constexpr const char* NAME = "LinRegChannel";
    static constexpr const char* PERIOD_MESSAGE = "linear regression channel needs period >= 2";
    static constexpr std::uint64_t MIN_PERIOD = 2;
    static constexpr double DIVISOR_OFFSET = 0.0;
};
using LinRegChannel = RegressionChannel<LinRegChannelKind>;

// Residuals over n - 2: the standard error of the estimate.
struct StandardErrorBandsKind {
    static constexpr const char* NAME = "StandardErrorBands";
    static constexpr const char* PERIOD_MESSAGE = "standard error bands need period >= 3";
    static constexpr std::uint64_t MIN_PERIOD = 3;
    static constexpr double DIVISOR_OFFSET = 2.0;
};
using StandardErrorBands = RegressionChannel<StandardErrorBandsKind>;

class ProjectionBands {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";
    static Result<ProjectionBands> create(std::uint64_t period);

    // (upper, middle, lower); the candle is validated by the caller.
    std::optional<std::array<double, 3>> update(const Candle& c) {
        return projection_bands_update(s_, c.high, c.low);
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "ProjectionBands"; }
    bool is_ready() const { return s_.full(); }
    std::uint64_t warmup_period() const { return s_.period; }

private:
    explicit ProjectionBands(ProjectionBandsState s) : s_(std::move(s)) {}
    ProjectionBandsState s_;
};

}  // namespace tavelo
