/*
 * Three-candle reversals are matched by relating the second body to the first and then asking the
 * current candle to confirm. A size or flatness check on the first two bodies comes before the
 * directional tests in the two-sided rules. The code reads prev[0] and prev[1] unchecked, so prev
 * needs two candles, older first.
 */
#include "tavelo/candlesticks/three_inside_outside.hpp"

namespace tavelo {

double ThreeInsideRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    const double o1 = b1.open, c1 = b1.close, o2 = b2.open, c2 = b2.close;
    if (c1 == o1 || c2 == o2 || candle_body(b2) >= candle_body(b1)) return PATTERN_ABSENT;
    // Bar 2 must stay within bar 1's body, touching allowed, and bar 3 must close beyond bar 1's
    // open. For bar 1 falling from 12 to 10, a close of exactly 12 does not confirm.
    if (is_bearish(b1) && is_bullish(b2) && o2 >= c1 && c2 <= o1 && is_bullish(b3) &&
        b3.close > o1)
        return PATTERN_BULLISH;
    if (is_bullish(b1) && is_bearish(b2) && c2 >= o1 && o2 <= c1 && is_bearish(b3) &&
        b3.close < o1)
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double ThreeOutsideRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    const double o1 = b1.open, c1 = b1.close, o2 = b2.open, c2 = b2.close;
    // A separate flatness test on bar 2 is not needed: its body must be strictly larger than bar
    // 1's.
    if (c1 == o1 || candle_body(b1) >= candle_body(b2)) return PATTERN_ABSENT;
    if (is_bearish(b1) && is_bullish(b2) && o2 <= c1 && c2 >= o1 && is_bullish(b3) &&
        b3.close > c2)
        return PATTERN_BULLISH;
    if (is_bullish(b1) && is_bearish(b2) && o2 >= c1 && c2 <= o1 && is_bearish(b3) &&
        b3.close < c2)
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double TwoCrowsRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    // Bar 3 opens strictly inside bar 2's body and closes strictly inside bar 1's. With bar 1
    // rising 10 to 14 and bar 2 falling 17 to 15, an open of 16 and a close of 12 match.
    const bool hit = is_bullish(b1) && is_bearish(b2) && b2.close > b1.close && is_bearish(b3) &&
                     b2.close < b3.open && b3.open < b2.open && b1.open < b3.close &&
                     b3.close < b1.close;
    return hit ? PATTERN_BEARISH : PATTERN_ABSENT;
}

}  // namespace tavelo
