// The candle record and the one definition of a valid candle.
#pragma once

#include <cstdint>

#include "tavelo/error.hpp"

namespace tavelo {

struct Candle {
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
    std::int64_t timestamp = 0;  // as the caller gives it; never validated
};

inline constexpr const char* CANDLE_NOT_FINITE = "open, high, low, close must all be finite";
inline constexpr const char* CANDLE_VOLUME_NOT_FINITE = "volume must be finite";
inline constexpr const char* CANDLE_VOLUME_NEGATIVE = "volume must be non-negative";
inline constexpr const char* CANDLE_HIGH_BELOW_LOW = "high must be >= low";
inline constexpr const char* CANDLE_HIGH_BELOW_OC = "high must be >= open and >= close";
inline constexpr const char* CANDLE_LOW_ABOVE_OC = "low must be <= open and <= close";

// The six checks in order; nullptr when the bar is valid, else the first failing message.
const char* candle_check(double open, double high, double low, double close, double volume);

// Validated construction: InvalidCandle with the first failing check's message.
Result<Candle> candle_new(double open, double high, double low, double close, double volume,
                          std::int64_t timestamp);

// A bar of a high/low/close column batch enters a step as this candle
// (open = close, volume 0, timestamp 0); nullptr when valid, else the message.
const char* hlc_bar_check(double high, double low, double close);
inline Candle hlc_candle(double high, double low, double close) {
    return Candle{close, high, low, close, 0.0, 0};
}

}  // namespace tavelo
