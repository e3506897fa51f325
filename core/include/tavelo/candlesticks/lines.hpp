// LongLine and ShortLine: the current candle's range against the average range
// of the five candles before it. LongLine fires on a range strictly above that
// average, ShortLine strictly below it, each only when the body is at least
// half the range; the answer is the body sign (-1 for close = open).
// The first five bars only fill the range window; the sixth is the first
// answered, although warmup_period is the lookback, 5.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/candlesticks/frame.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

template <bool LONG>
class RangeLine {
public:
    static constexpr std::size_t LOOKBACK = 5;

    static Result<RangeLine> create() { return RangeLine(); }

    // The candle is validated by the caller.
    OptDouble update(const Candle& c);
    // Each bar gets the candle checks (no volume); the first bad bar ends the
    // call with InvalidCandle after the bars before it were fed.
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out) {
        return ohlc_batch([this](const Candle& c) { return update(c); }, open, high, low, close,
                          out);
    }
    void reset() {
        ranges_.clear();
        ready_ = false;
    }
    const char* name() const { return LONG ? "LongLine" : "ShortLine"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return LOOKBACK; }

private:
    RangeLine() : ranges_(LOOKBACK) {}
    FixedRing<double> ranges_;  // the ranges of the latest bars, oldest first
    bool ready_ = false;
};

using LongLine = RangeLine<true>;
using ShortLine = RangeLine<false>;

extern template class RangeLine<true>;
extern template class RangeLine<false>;

}  // namespace tavelo
