/*
 * Tests single candles for one long shadow beside a small body. The two shape functions mirror
 * each other and report geometry only, leaving direction to the caller, whereas the takuri rule
 * returns a pattern value.
 */
#include "tavelo/candlesticks/hammer.hpp"

namespace tavelo {

bool hammer_shape(const Candle& c) {
    if (candle_range(c) == 0.0) return false;
    if (c.close == c.open) return false;
    const double body = candle_body(c);
    // A body of 2 allows an upper shadow up to 2 and needs a lower one of at least 4.
    return upper_shadow(c) <= body && body + body <= lower_shadow(c);
}

bool inverted_hammer_shape(const Candle& c) {
    if (candle_range(c) == 0.0) return false;
    if (c.close == c.open) return false;
    const double body = candle_body(c);
    return lower_shadow(c) <= body && body + body <= upper_shadow(c);
}

double TakuriRule::operator()(const Candle& c) const {
    const double range = candle_range(c);
    if (range == 0.0) return PATTERN_ABSENT;
    if (candle_body(c) > 0.1 * range) return PATTERN_ABSENT;
    return upper_shadow(c) <= 0.05 * range && 0.7 * range <= lower_shadow(c) ? PATTERN_BULLISH
                                                                               : PATTERN_ABSENT;
}

}  // namespace tavelo
