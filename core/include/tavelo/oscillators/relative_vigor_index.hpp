// RVI, the relative vigor index: where bars close within their range. Each
// bar's body (close - open) and range (high - low) are smoothed over four bars
// with the weights 1-2-2-1; the value is the sum of the last `period` smoothed
// bodies over the sum of the smoothed ranges, between -1 and 1 for valid candles.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// One bar's (or one smoothed) body and range.
struct RviPair {
    double body = 0.0;
    double range = 0.0;
};

class Rvi {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, high, low and close must be equal length";

    static Result<Rvi> create(std::uint64_t period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) { return step(c.open, c.high, c.low, c.close); }
    // Each bar gets the candle checks (without volume); the first bad bar ends
    // the call with InvalidCandle after the bars before it were fed and written.
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset();
    const char* name() const { return "RVI"; }
    bool is_ready() const { return last_value_.has_value(); }
    // Four bars fill the smoothing, then `period` smoothed pairs the window.
    std::uint64_t warmup_period() const { return period_ + 3; }

    std::uint64_t period() const { return period_; }

private:
    explicit Rvi(std::uint64_t n) : bars_(4), window_(n), period_(n) {}

    OptDouble step(double open, double high, double low, double close);

    OptDouble last_value_;  // the last value computed
    FixedRing<RviPair> bars_;           // (body, range) of the last four bars, oldest first
    FixedRing<RviPair> window_;         // the last `period` smoothed pairs
    std::uint64_t period_;              // 1..MAX_PERIOD
    // Running sums of the smoothed bodies and ranges in the window. Guarded: a
    // window of zero terms sums to exactly 0.0 (flat bars read as no range, not
    // as a residue), and a sum overflowed by a huge bar, or one whose small
    // terms were rounded away beside a huge range, is rebuilt once it has left.
    GuardedSum sum_num;
    GuardedSum sum_den;
};

}  // namespace tavelo
