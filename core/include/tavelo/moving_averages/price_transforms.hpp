// The four candle price transforms: one candle in, one price out, no history.
// update takes a whole candle validated by the caller; the column batches check
// only what their columns allow and stop at the first bad bar with
// InvalidCandle, after the bars before it were computed (the flag `ready` keeps
// what those bars set). Column lengths are checked by the caller with the
// class's LENGTH_MESSAGE.
#pragma once

#include <span>

#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// The typical price of a bar: a true division by 3 (multiplying by a rounded
// third can be one ulp off). Of one bar (doubles) or two (vectors, lane by
// lane the same operations).
template <class V>
inline V typical_price(V high, V low, V close) {
    return ((high + low) + close) / 3.0;
}

// ((high + low) + close) / 3
class TypicalPrice {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<TypicalPrice> create() { return TypicalPrice(); }

    double update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { ready_ = false; }
    const char* name() const { return "TypicalPrice"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    TypicalPrice() = default;
    bool ready_ = false;
};

// The overflow-safe midpoint of high and low.
class MedianPrice {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";

    static Result<MedianPrice> create() { return MedianPrice(); }

    double update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() { ready_ = false; }
    const char* name() const { return "MedianPrice"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    MedianPrice() = default;
    bool ready_ = false;
};

// (2 close + (high + low)) / 4
class WeightedClose {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<WeightedClose> create() { return WeightedClose(); }

    double update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { ready_ = false; }
    const char* name() const { return "WeightedClose"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    WeightedClose() = default;
    bool ready_ = false;
};

// (((open + high) + low) + close) / 4
class AvgPrice {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, high, low, close must be equal length";

    static Result<AvgPrice> create() { return AvgPrice(); }

    double update(const Candle& c);
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset() { ready_ = false; }
    const char* name() const { return "AVGPRICE"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    AvgPrice() = default;
    bool ready_ = false;
};

}  // namespace tavelo
