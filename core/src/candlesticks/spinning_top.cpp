/*
 * Recognises candles with long shadows on both sides, measured against the body in one rule and
 * against the range in the other.
 */
#include "tavelo/candlesticks/spinning_top.hpp"

namespace tavelo {

double SpinningTopRule::operator()(const Candle& c) const {
    const double range = candle_range(c);
    if (range <= 0.0) return PATTERN_ABSENT;
    if (c.close - c.open == 0.0) return PATTERN_ABSENT;  // no body, no spinning top
    const double body = candle_body(c);
    if (body > range * body_limit) return PATTERN_ABSENT;
    // A body of 1 needs at least 2 on each side.
    if (upper_shadow(c) >= 2.0 * body && 2.0 * body <= lower_shadow(c)) return body_sign(c);
    return PATTERN_ABSENT;
}

double HighWaveRule::operator()(const Candle& c) const {
    const double range = candle_range(c);
    if (range <= 0.0) return PATTERN_ABSENT;
    // Two such shadows leave the body at most a fifth of the range.
    return 0.4 * range <= upper_shadow(c) && 0.4 * range <= lower_shadow(c) ? PATTERN_BULLISH
                                                                              : PATTERN_ABSENT;
}

}  // namespace tavelo
