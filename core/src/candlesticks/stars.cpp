/*
 * Recognises three-bar reversals: a directional bar 1, a small star set apart by a gap, and a bar
 * 3 of the opposite colour. prev holds bars 1 and 2 and cur is bar 3. The first three rules
 * measure gaps against the star's body, while the abandoned baby uses full ranges.
 */
#include "tavelo/candlesticks/stars.hpp"

#include "tavelo/blocks/near_equal.hpp"

namespace tavelo {

double MorningEveningStarRule::operator()(std::span<const Candle> prev,
                                          const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    // Without a body, neither outer bar has a colour to reverse.
    if (b3.close == b3.open || b1.close == b1.open) return PATTERN_ABSENT;
    const double body1 = candle_body(b1);
    const double body2 = candle_body(b2);
    // The star's body is at most half of each other body (exactly half passing).
    if (2.0 * body2 > body1 || 2.0 * body2 > candle_body(b3)) return PATTERN_ABSENT;
    // If bar 1 falls from 20 to 10, this is 3, and a bullish bar 3 must close above 13.
    const double p = 0.3 * body1;
    if (b3.close > b1.close + p && b3.close > b3.open && b1.open > b1.close &&
        b1.close > body_top(b2))
        return PATTERN_BULLISH;
    if (b1.open < b1.close && b1.close < body_bottom(b2) && b3.close < b3.open &&
        b3.close < b1.close - p)
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double MorningDojiStarRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    if (candle_range(b1) <= 0.0 || candle_range(b2) <= 0.0) return PATTERN_ABSENT;
    // Bar 1 bearish with a body of at least half its range.
    if (0.5 * candle_range(b1) > b1.open - b1.close) return PATTERN_ABSENT;
    if (!doji_test(b2)) return PATTERN_ABSENT;
    // The star's body must lie below bar 3's whole body as well as below bar 1's close. A larger
    // penetration asks bar 3 to recover more of bar 1's body.
    const bool hit = body_bottom(b3) > body_top(b2) && b3.close > b3.open &&
                     b1.close > body_top(b2) &&
                     b3.close > b1.close + penetration * (b1.open - b1.close);
    return hit ? PATTERN_BULLISH : PATTERN_ABSENT;
}

double EveningDojiStarRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    if (candle_range(b1) <= 0.0 || candle_range(b2) <= 0.0) return PATTERN_ABSENT;
    // A difference of at least half a positive range also proves that bar 1 is bullish.
    if (0.5 * candle_range(b1) > b1.close - b1.open) return PATTERN_ABSENT;
    if (!doji_test(b2)) return PATTERN_ABSENT;
    const bool hit = body_bottom(b2) > body_top(b3) && b3.open > b3.close &&
                     body_bottom(b2) > b1.close &&
                     b3.close < b1.close - penetration * (b1.close - b1.open);
    return hit ? PATTERN_BEARISH : PATTERN_ABSENT;
}

double AbandonedBabyRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    // The star is a doji in proportion to its price level: body2 against
    // tolerance x max(|O2|, |C2|), equality passing.
    if (!near_equal(b2.open, b2.close, tolerance)) return PATTERN_ABSENT;
    // The gaps are between shadows.
    if (b1.open > b1.close && b1.low > b2.high && b3.close > b3.open && b3.low > b2.high)
        return PATTERN_BULLISH;
    // The star's low clears the highs of both neighbours, so its whole range stands apart.
    if (b1.close > b1.open && b2.low > b1.high && b3.close < b3.open && b3.high < b2.low)
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

}  // namespace tavelo
