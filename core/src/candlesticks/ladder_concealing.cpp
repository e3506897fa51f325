/*
 * Recognises bullish signals that follow a run of bearish candles. Each rule joins its conditions
 * into one strict test over prev, oldest first, and cur, and reports either bullish or absent.
 */
#include "tavelo/candlesticks/ladder_concealing.hpp"

namespace tavelo {

namespace {

// A bearish bar whose shadows are each at most 5 % of its positive range.
inline bool bearish_marubozu(const Candle& b) {
    const double range = candle_range(b);
    return range > 0.0 && b.open > b.close && b.high - b.open <= 0.05 * range &&
           b.close - b.low <= 0.05 * range;
}

}  // namespace

double LadderBottomRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = prev[2];
    const Candle& b4 = prev[3];
    const Candle& b5 = cur;
    // The first three bars step down in both open and close. Bar 4 only has to be bearish with an
    // upper shadow, and bar 5 must close above the top of that shadow.
    const bool hit = b1.open > b1.close && b2.open > b2.close && b3.open > b3.close &&
                     b1.open > b2.open && b2.open > b3.open && b1.close > b2.close &&
                     b2.close > b3.close && b4.open > b4.close && b4.high > b4.open &&
                     b5.close > b5.open && b5.open > b4.open && b5.close > b4.high;
    return hit ? PATTERN_BULLISH : PATTERN_ABSENT;
}

double ConcealingBabySwallowRule::operator()(std::span<const Candle> prev,
                                             const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = prev[2];
    const Candle& b4 = cur;
    // Bar 3 opens below bar 2's close but trades back above it. Bar 4 then covers bar 3's whole
    // range, shadows included.
    const bool hit = bearish_marubozu(b1) && bearish_marubozu(b2) && b3.close < b3.open &&
                     b3.open < b2.close && b3.high > b2.close && b4.close < b4.open &&
                     b4.open > b3.high && b4.close < b3.low;
    return hit ? PATTERN_BULLISH : PATTERN_ABSENT;
}

}  // namespace tavelo
