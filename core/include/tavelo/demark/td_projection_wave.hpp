// TDRangeProjection (the next bar's high and low projected from one bar),
// TDDWave (alternating swings of a symmetric window numbered 1 to 8) and
// TDMovingAverage (short and long simple averages of the median price).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class TdRangeProjection {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, high, low, close must be equal length";

    static Result<TdRangeProjection> create() { return TdRangeProjection(); }

    // (projected high, projected low) for the next bar.
    std::array<double, 2> update(const Candle& c);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset() { ready_ = false; }
    const char* name() const { return "TDRangeProjection"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    TdRangeProjection() = default;
    bool ready_ = false;  // a bar has been projected (each projection needs its own bar only)
};

class TdDWave {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<TdDWave> create(std::uint64_t strength);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "TDDWave"; }
    bool is_ready() const { return wave_ != 0; }
    std::uint64_t warmup_period() const { return 2 * strength_ + 1; }

private:
    enum class Leg : std::uint8_t { None, Up, Down };
    // Only the high and low of a bar are read.
    struct Span {
        double high;
        double low;
    };

    explicit TdDWave(std::uint64_t strength)
        : bars_(static_cast<std::size_t>(2 * strength + 1)), strength_(strength) {}

    FixedRing<Span> bars_;
    std::uint64_t strength_;
    std::uint64_t wave_ = 0;  // 0 before the first swing, then 1..8
    Leg leg_ = Leg::None;
};

class TdMovingAverage {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low must be equal length";

    static Result<TdMovingAverage> create(std::uint64_t period_st1, std::uint64_t period_st2);

    // (st1, st2) from bar `period_st2` on.
    std::optional<std::array<double, 2>> update(const Candle& c) { return step(c.high, c.low); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset();
    const char* name() const { return "TDMovingAverage"; }
    bool is_ready() const { return last_pair_.has_value(); }
    std::uint64_t warmup_period() const { return st2_.period; }

private:
    TdMovingAverage(std::uint64_t p1, std::uint64_t p2) : st1_(p1), st2_(p2) {}

    std::optional<std::array<double, 2>> step(double high, double low);

    std::optional<std::array<double, 2>> last_pair_;
    SmaState st1_;
    SmaState st2_;
};

}  // namespace tavelo
