/*
 * Recognises patterns that span four or five bars. prev holds the earlier bars, oldest first, and
 * cur is the last one, so the caller must supply three earlier bars for the line strike and four
 * for the other rules. Each rule checks the opening move, then the bars in between, and lets the
 * final bar confirm or reject the pattern.
 */
#include "tavelo/candlesticks/history_patterns.hpp"

#include <algorithm>

namespace tavelo {

double ThreeLineStrikeRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const double o1 = prev[0].open, c1 = prev[0].close;
    const double o2 = prev[1].open, c2 = prev[1].close;
    const double o3 = prev[2].open, c3 = prev[2].close;
    const double o4 = cur.open, c4 = cur.close;
    // Three rising bars, each opening within the previous body, are undone by one bar that closes
    // below bar 1's open. The pairs 10-12, 11-13, 12-14 and 15-9 pass. The result carries the
    // direction of the first three bars, not of the last.
    if (c1 > o1 && c2 > o2 && c3 > o3 && c2 > c1 && c3 > c2 && o1 <= o2 && o2 <= c1 &&
        o2 <= o3 && o3 <= c2 && o4 > c4 && o4 > c3 && c4 < o1)
        return PATTERN_BULLISH;
    if (o1 > c1 && o2 > c2 && o3 > c3 && c2 < c1 && c3 < c2 && c1 <= o2 && o2 <= o1 &&
        c2 <= o3 && o3 <= o2 && c4 > o4 && o4 < c3 && c4 > o1)
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double BreakawayRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = prev[2];
    const Candle& b4 = prev[3];
    const Candle& b5 = cur;
    // Bar 3's colour is left open; only its lower high and low count. Bar 5 must close strictly
    // inside the gap between bar 1's close and bar 2's open.
    if (b1.close < b1.open && b2.close < b2.open && b2.open < b1.close && b3.high < b2.high &&
        b3.low < b2.low && b4.close < b4.open && b4.high < b3.high && b4.low < b3.low &&
        b5.close > b5.open && b2.open < b5.close && b5.close < b1.close)
        return PATTERN_BULLISH;
    if (b1.close > b1.open && b2.close > b2.open && b2.open > b1.close && b3.high > b2.high &&
        b3.low > b2.low && b4.close > b4.open && b4.high > b3.high && b4.low > b3.low &&
        b5.close < b5.open && b1.close < b5.close && b5.close < b2.open)
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double MatHoldRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = prev[2];
    const Candle& b4 = prev[3];
    const Candle& b5 = cur;
    const double range1 = candle_range(b1);
    if (!(range1 > 0.0)) return PATTERN_ABSENT;
    const double d1 = b1.close - b1.open;
    // Since the range is positive, this also forces bar 1 to be bullish.
    if (!(d1 >= 0.5 * range1)) return PATTERN_ABSENT;
    // The small bodies follow the fixed half, not `penetration`.
    const double small = 0.5 * d1;
    if (candle_body(b2) > small || candle_body(b3) > small || candle_body(b4) > small)
        return PATTERN_ABSENT;
    if (!(body_bottom(b2) > b1.close)) return PATTERN_ABSENT;
    const double lowest = std::min(std::min(b2.low, b3.low), b4.low);
    // If bar 1 runs from 10 to 20 and penetration is 0.5, the lows of bars 2 to 4 must stay above
    // 15.
    if (!(lowest > b1.close - penetration * d1)) return PATTERN_ABSENT;
    const double highest = std::max(std::max(std::max(b1.high, b2.high), b3.high), b4.high);
    return b5.close > b5.open && b5.close > highest ? PATTERN_BULLISH : PATTERN_ABSENT;
}

double RisingThreeMethodsRule::operator()(std::span<const Candle> prev,
                                          const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b5 = cur;
    const double range1 = candle_range(b1);
    if (!(range1 > 0.0 && b1.close - b1.open >= 0.5 * range1)) return PATTERN_ABSENT;
    // Each middle bar is bearish, has at most half of bar 1's body, and has a body that overlaps
    // bar 1's high-low range. It need not lie wholly within that range.
    for (std::size_t k = 1; k <= 3; ++k) {
        const Candle& b = prev[k];
        if (!(body_top(b) > b1.low && body_bottom(b) < b1.high && b.open > b.close &&
              b.open - b.close <= 0.5 * (b1.close - b1.open)))
            return PATTERN_ABSENT;
    }
    if (!(prev[2].close < prev[1].close && prev[3].close < prev[2].close)) return PATTERN_ABSENT;
    // The last bar's body is measured against its own range, not against bar 1.
    const bool hit = b5.close > b5.open && b5.open > prev[3].close &&
                     b5.close - b5.open >= 0.5 * candle_range(b5) && b5.close > b1.close;
    return hit ? PATTERN_BULLISH : PATTERN_ABSENT;
}

double FallingThreeMethodsRule::operator()(std::span<const Candle> prev,
                                           const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b5 = cur;
    const double range1 = candle_range(b1);
    // A positive difference of at least half the range makes bar 1 bearish, so no separate colour
    // test is needed.
    if (!(range1 > 0.0 && b1.open - b1.close >= 0.5 * range1)) return PATTERN_ABSENT;
    for (std::size_t k = 1; k <= 3; ++k) {
        const Candle& b = prev[k];
        if (!(body_top(b) > b1.low && body_bottom(b) < b1.high && b.close > b.open &&
              b.close - b.open <= 0.5 * (b1.open - b1.close)))
            return PATTERN_ABSENT;
    }
    if (!(prev[2].close > prev[1].close && prev[3].close > prev[2].close)) return PATTERN_ABSENT;
    const bool hit = b5.open > b5.close && b5.open < prev[3].close &&
                     b5.open - b5.close >= 0.5 * candle_range(b5) && b5.close < b1.close;
    return hit ? PATTERN_BEARISH : PATTERN_ABSENT;
}

}  // namespace tavelo
