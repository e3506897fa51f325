/*
 * The rules here classify three consecutive candles, two from prev and the current one, as
 * PATTERN_BULLISH, PATTERN_BEARISH or PATTERN_ABSENT. They work from their arguments, plus a
 * tolerance in two of them, and keep no result between calls. Callers must supply at least two
 * candles in prev, older first, because prev[0] and prev[1] are read without a length check.
 * Strict comparisons on the closes mean that a tie breaks a run.
 */
#include "tavelo/candlesticks/three_candle_runs.hpp"

#include "tavelo/blocks/near_equal.hpp"

namespace tavelo {

double ThreeSoldiersOrCrowsRule::operator()(std::span<const Candle> prev,
                                            const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    const double o1 = b1.open, c1 = b1.close, o2 = b2.open, c2 = b2.close;
    const double o3 = b3.open, c3 = b3.close;
    // The third and second opens may touch either end of the body before them, but closes must
    // climb strictly. After bodies 10 to 12 and 11 to 13, bar 3 must open within 11 to 13 and
    // close above 13.
    if (is_bullish(b1) && is_bullish(b2) && is_bullish(b3) && c2 > c1 && c3 > c2 && o1 <= o2 &&
        o2 <= c1 && o2 <= o3 && o3 <= c2)
        return PATTERN_BULLISH;
    if (is_bearish(b1) && is_bearish(b2) && is_bearish(b3) && c2 < c1 && c3 < c2 && c1 <= o2 &&
        o2 <= o1 && c2 <= o3 && o3 <= o2)
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double IdenticalThreeCrowsRule::operator()(std::span<const Candle> prev,
                                           const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    const bool hit = is_bearish(b1) && is_bearish(b2) && is_bearish(b3) && b1.close > b2.close &&
                     b2.close > b3.close && near_equal(b2.open, b1.close, tolerance) &&
                     near_equal(b3.open, b2.close, tolerance);
    return hit ? PATTERN_BEARISH : PATTERN_ABSENT;
}

double AdvanceBlockRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    const double o1 = b1.open, c1 = b1.close, o2 = b2.open, c2 = b2.close;
    const double o3 = b3.open, c3 = b3.close;
    const double upper3 = upper_shadow(b3);
    // Three rising candles give a bearish result here because bodies must shrink strictly while
    // the upper shadow does not. The last test refuses a run whose third bar has no upper shadow,
    // which the <= comparison alone would let through.
    const bool hit = is_bullish(b1) && is_bullish(b2) && is_bullish(b3) && c1 < c2 && c2 < c3 &&
                     o1 <= o2 && o2 <= c1 && o2 <= o3 && o3 <= c2 &&
                     candle_body(b2) < candle_body(b1) && candle_body(b3) < candle_body(b2) &&
                     upper_shadow(b2) <= upper3 && upper3 > 0.0;
    return hit ? PATTERN_BEARISH : PATTERN_ABSENT;
}

double StalledPatternRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    const double range1 = candle_range(b1), range2 = candle_range(b2), range3 = candle_range(b3);
    if (range3 <= 0.0 || range1 <= 0.0 || range2 <= 0.0) return PATTERN_ABSENT;
    // The first two bodies fill at least half their range and the third at most 30 percent: with a
    // range of 10, that is 5 or more, then 3 or less.
    const bool shape = is_bullish(b1) && is_bullish(b2) && is_bullish(b3) &&
                       b1.close < b2.close && b2.close < b3.close &&
                       candle_body(b1) >= 0.5 * range1 && candle_body(b2) >= 0.5 * range2 &&
                       candle_body(b3) <= 0.3 * range3;
    if (!shape) return PATTERN_ABSENT;
    // Bar 3 opens no more than a tenth of bar 2's range below bar 2's close.
    return b3.open >= b2.close - 0.1 * range2 ? PATTERN_BEARISH : PATTERN_ABSENT;
}

double ThreeStarsInSouthRule::operator()(std::span<const Candle> prev,
                                         const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    // The shadow allowance scales with the larger magnitude of bar 3's high and low, and the
    // absolute values keep negative prices from flipping its sign. A tolerance of 0.001 at a high
    // of 100 allows shadows up to 0.1.
    const double h3 = std::fabs(b3.high), l3 = std::fabs(b3.low);
    const double t = tolerance * (h3 > l3 ? h3 : l3);
    const double body1 = candle_body(b1);
    const bool hit = is_bearish(b1) && is_bearish(b2) && is_bearish(b3) &&
                     body1 <= lower_shadow(b1) && candle_body(b2) < body1 &&
                     b1.close <= b2.open && b2.open <= b1.open && b2.close > b1.close &&
                     b2.low > b1.low && upper_shadow(b3) <= t && lower_shadow(b3) <= t &&
                     b3.high < b2.high && b3.low > b2.low;
    return hit ? PATTERN_BULLISH : PATTERN_ABSENT;
}

}  // namespace tavelo
