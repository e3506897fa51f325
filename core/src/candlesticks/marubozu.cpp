/*
 * Recognises candles dominated by their body. The plain rule limits both shadows, the opening and
 * belt-hold rules limit the one at the open, and the closing rule the one at the close. Each
 * rejects a candle without range before working with shares of it.
 */
#include "tavelo/candlesticks/marubozu.hpp"

namespace tavelo {

namespace {
constexpr double LONG_BODY = 0.7;      // opening and closing marubozu: body share of the range
constexpr double SHORT_SHADOW = 0.05;  // their shadow bound as a share of the range
}  // namespace

double MarubozuRule::operator()(const Candle& c) const {
    const double range = candle_range(c);
    if (range <= 0.0) return PATTERN_ABSENT;
    // A candle with no body has no colour to report through body_sign.
    if (c.close - c.open == 0.0) return PATTERN_ABSENT;
    const double t = range * shadow_limit;
    if (upper_shadow(c) <= t && lower_shadow(c) <= t) return body_sign(c);
    return PATTERN_ABSENT;
}

double OpeningMarubozuRule::operator()(const Candle& c) const {
    const double range = candle_range(c);
    if (range <= 0.0) return PATTERN_ABSENT;
    // With a range of 10 the body must reach 7.
    if (LONG_BODY * range > candle_body(c)) return PATTERN_ABSENT;
    const double t = range * SHORT_SHADOW;
    // A bullish bar opens at the bottom of its body, so the shadow at the open is the lower one;
    // for a bearish bar it is the upper.
    if (is_bullish(c) && c.open - c.low <= t) return PATTERN_BULLISH;
    if (is_bearish(c) && c.high - c.open <= t) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double ClosingMarubozuRule::operator()(const Candle& c) const {
    const double range = candle_range(c);
    if (range <= 0.0) return PATTERN_ABSENT;
    if (LONG_BODY * range > candle_body(c)) return PATTERN_ABSENT;
    const double t = range * SHORT_SHADOW;
    if (is_bullish(c) && c.high - c.close <= t) return PATTERN_BULLISH;
    if (is_bearish(c) && c.close - c.low <= t) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double BeltHoldRule::operator()(const Candle& c) const {
    const double range = candle_range(c);
    if (range <= 0.0) return PATTERN_ABSENT;
    // A body of exactly half the range passes.
    if (0.5 * range > candle_body(c)) return PATTERN_ABSENT;
    if (is_bullish(c) && range * shadow_limit >= c.open - c.low) return PATTERN_BULLISH;
    if (is_bearish(c) && range * shadow_limit >= c.high - c.open) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

}  // namespace tavelo
