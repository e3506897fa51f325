/*
 * Validates raw prices before they become a candle. Each check returns the message for the first
 * rule broken, or nullptr when the values pass, and candle_new turns a message into an
 * invalid_candle error instead of building the struct.
 */
#include "tavelo/candle.hpp"

#include <cmath>

namespace tavelo {

const char* candle_check(double open, double high, double low, double close, double volume) {
    if (!(std::isfinite(open) && std::isfinite(high) && std::isfinite(low) &&
          std::isfinite(close)))
        return CANDLE_NOT_FINITE;
    if (!std::isfinite(volume)) return CANDLE_VOLUME_NOT_FINITE;
    // Zero volume passes. NaN would slip through this comparison, so the finiteness test has to
    // come before it.
    if (volume < 0.0) return CANDLE_VOLUME_NEGATIVE;
    if (!(high >= low)) return CANDLE_HIGH_BELOW_LOW;
    if (!(open <= high && close <= high)) return CANDLE_HIGH_BELOW_OC;
    if (!(low <= open && low <= close)) return CANDLE_LOW_ABOVE_OC;
    return nullptr;
}

Result<Candle> candle_new(double open, double high, double low, double close, double volume,
                          std::int64_t timestamp) {
    if (const char* m = candle_check(open, high, low, close, volume))
        return fail(CoreError::invalid_candle(m));
    return Candle{open, high, low, close, volume, timestamp};
}

const char* hlc_bar_check(double high, double low, double close) {
    if (!(std::isfinite(high) && std::isfinite(low) && std::isfinite(close)))
        return CANDLE_NOT_FINITE;
    // Equal high and low are accepted, so a flat bar is valid.
    if (!(high >= low)) return CANDLE_HIGH_BELOW_LOW;
    if (!(close <= high)) return CANDLE_HIGH_BELOW_OC;
    if (!(close >= low)) return CANDLE_LOW_ABOVE_OC;
    return nullptr;
}

}  // namespace tavelo
