/*
 * Recognises four three-bar patterns from prev, which holds bars 1 and 2, and cur as bar 3. The
 * first two rules can signal either direction, while the last two report only bullish or absent.
 */
#include "tavelo/candlesticks/three_bar_rare.hpp"

namespace tavelo {

double TristarRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    if (!doji_test(b1) || !doji_test(b2) || !doji_test(b3)) return PATTERN_ABSENT;
    // The middle body clears the first body entirely and reaches further out
    // than the third.
    if (body_bottom(b2) > body_top(b1) && body_top(b2) > body_top(b3)) return PATTERN_BEARISH;
    // The mirror case: the middle body lies wholly below the first and reaches lower than the
    // third.
    if (body_top(b2) < body_bottom(b1) && body_bottom(b2) < body_bottom(b3))
        return PATTERN_BULLISH;
    return PATTERN_ABSENT;
}

double TowerTopBottomRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    const double range1 = candle_range(b1), range2 = candle_range(b2), range3 = candle_range(b3);
    // The range test comes first so that a flat bar never reaches the division.
    const bool long1 = range1 > 0.0 && candle_body(b1) / range1 >= 0.5;
    // A bar 2 without range counts as small; no division then.
    const bool small2 = !(range2 > 0.0) || candle_body(b2) / range2 <= 0.3;
    const bool long3 = range3 > 0.0 && candle_body(b3) / range3 >= 0.5;
    if (!long1 || !small2 || !long3) return PATTERN_ABSENT;
    // Bars 1 and 3 are known to have real bodies here, so equal open and close cannot occur, and a
    // bar 1 that did not rise must have fallen.
    if (b1.close > b1.open) return b3.close <= b3.open ? PATTERN_BEARISH : PATTERN_ABSENT;
    return b3.close > b3.open ? PATTERN_BULLISH : PATTERN_ABSENT;
}

double UniqueThreeRiverRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    // Bar 2's body stays within bar 1's while its low breaks below. Bar 3 is a small bullish bar
    // whose high does not exceed bar 2's close.
    const bool hit = b1.close < b1.open && b1.open - b1.close >= 0.5 * candle_range(b1) &&
                     b2.close < b2.open && b2.open <= b1.open && b2.close >= b1.close &&
                     b2.low < b1.low && b3.close > b3.open &&
                     b3.close - b3.open <= 0.3 * candle_range(b3) && b3.high <= b2.close;
    return hit ? PATTERN_BULLISH : PATTERN_ABSENT;
}

double StickSandwichRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    // The two bearish closes must nearly match: if bar 1's range is 10, they may differ by at most
    // 1.
    const bool hit = b1.close < b1.open && b2.close > b2.open && b3.close < b3.open &&
                     b2.low > b1.close &&
                     std::fabs(b3.close - b1.close) <= 0.1 * candle_range(b1);
    return hit ? PATTERN_BULLISH : PATTERN_ABSENT;
}

}  // namespace tavelo
