// The DeMark oscillators over candles, each over fixed windows of per-bar
// contributions re-added in full on every bar: TDPressure (volume-weighted
// position of the close against the open within the range), TDDeMarker (share
// of upward extensions of the high) and TDREI (the range expansion index).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Holds per-bar pressure and volume in two rings of one length, so that both sums can cover the
// same bars. A bar's contribution needs no earlier bar, hence a warmup of just the period.
class TdPressure {
public:
    static constexpr const char* LENGTH_MESSAGE =
        "open, high, low, close, volume must be equal length";

    // The constructor is private and checks nothing itself, so a period has to be judged here,
    // before it sizes the rings.
    static Result<TdPressure> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<const double> volume, std::span<double> out);
    void reset();
    const char* name() const { return "TDPressure"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }
    OptDouble value() const { return value_; }

private:
    // The rings are sized from n rather than period_, because members are initialised in
    // declaration order and period_ comes last; reading it here would read an unset value.
    explicit TdPressure(std::uint64_t n)
        : pressure_(static_cast<std::size_t>(n)), volume_(static_cast<std::size_t>(n)),
          period_(n) {}

    OptDouble value_;
    FixedRing<double> pressure_;
    FixedRing<double> volume_;
    std::uint64_t period_;
};

// Compares each bar's high and low with those of the bar before, keeping upward and downward
// contributions in separate rings of equal length.
class TdDeMarker {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";

    static Result<TdDeMarker> create(std::uint64_t period);

    OptDouble update(const Candle& c) { return step(c.high, c.low); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset();
    const char* name() const { return "TDDeMarker"; }
    bool is_ready() const { return value_.has_value(); }
    // The first bar has no predecessor to compare with, so it only primes the previous high and
    // low: a period of 13 needs 14 bars.
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }
    OptDouble value() const { return value_; }

private:
    explicit TdDeMarker(std::uint64_t n)
        : up_(static_cast<std::size_t>(n)), down_(static_cast<std::size_t>(n)), period_(n) {}

    // Only the high and low of a bar are read.
    OptDouble step(double high, double low);

    // Being optional, this also tells whether a previous bar exists; prev_low_ is a plain double
    // whose 0.0 means nothing until this holds a value.
    OptDouble prev_high_;
    double prev_low_ = 0.0;
    OptDouble value_;
    FixedRing<double> up_;
    FixedRing<double> down_;
    std::uint64_t period_;
};

class TdRei {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low and close must be equal length";

    static Result<TdRei> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "TDREI"; }
    bool is_ready() const { return value_.has_value(); }
    // A contribution needs the 8 bars before its own, so the first comes on bar 9 and the
    // period-th on bar period + 8: a period of 5 gives 13.
    std::uint64_t warmup_period() const { return period_ + 8; }

    std::uint64_t period() const { return period_; }
    OptDouble value() const { return value_; }

private:
    // Nine slots hold the current bar and the 8 before it, whatever the period; only the two
    // contribution rings scale with n.
    explicit TdRei(std::uint64_t n)
        : bars_(9), rei_(static_cast<std::size_t>(n)), range_(static_cast<std::size_t>(n)),
          period_(n) {}

    OptDouble value_;
    FixedRing<Candle> bars_;  // the 8 bars before the current one between updates
    FixedRing<double> rei_;
    FixedRing<double> range_;
    std::uint64_t period_;
};

}  // namespace tavelo
