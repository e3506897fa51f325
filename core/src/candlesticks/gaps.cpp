/*
 * Recognises three-bar patterns built around a gap between the bodies of bars 1 and 2. prev
 * supplies those two bars, oldest first, and cur is bar 3. Shadows do not affect where the gap
 * lies.
 */
#include "tavelo/candlesticks/gaps.hpp"

namespace tavelo {

double GapSideBySideWhiteRule::operator()(std::span<const Candle> prev,
                                          const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    const double range2 = candle_range(b2);
    // Bars 2 and 3 must both be strictly bullish, while bar 1 may have either colour.
    if (range2 <= 0.0 || b2.open >= b2.close || b3.open >= b3.close) return PATTERN_ABSENT;
    // The two opens agree within a tenth of bar 2's range.
    if (std::fabs(b3.open - b2.open) > 0.1 * range2) return PATTERN_ABSENT;
    // Neither body exceeds twice the other.
    const double d2 = b2.close - b2.open;
    // Both differences are positive after the colour test, so they need no absolute value. Bodies
    // of 2 and 4 pass, 2 and 5 do not.
    const double d3 = b3.close - b3.open;
    if (d2 > 2.0 * d3 || d3 > 2.0 * d2) return PATTERN_ABSENT;
    if (body_bottom(b2) > body_top(b1)) return PATTERN_BULLISH;
    if (body_bottom(b1) > body_top(b2)) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double TasukiGapRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const double o1 = prev[0].open, c1 = prev[0].close;
    const double o2 = prev[1].open, c2 = prev[1].close;
    const double o3 = cur.open, c3 = cur.close;
    if (c1 > o1) {
        // Bar 3 closes inside the gap without filling it: 10-12, 14-16, then 15-13 is bullish.
        const bool up = c2 > o2 && c1 < o2 && c3 < o3 && o2 < o3 && o3 < c2 && c1 < c3 &&
                        c3 < o2;
        return up ? PATTERN_BULLISH : PATTERN_ABSENT;
    }
    const bool down = o1 > c1 && o2 > c2 && o2 < c1 && o3 < c3 && c2 < o3 && o3 < o2 &&
                      o2 < c3 && c3 < c1;
    return down ? PATTERN_BEARISH : PATTERN_ABSENT;
}

double UpsideGapTwoCrowsRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const double o1 = prev[0].open, c1 = prev[0].close;
    const double o2 = prev[1].open, c2 = prev[1].close;
    const double o3 = cur.open, c3 = cur.close;
    // Bar 3's body engulfs bar 2's, yet it still closes above bar 1's close.
    const bool hit = c1 > o1 && o2 > c2 && c2 > c1 && c3 < o3 && o3 > o2 && c3 < c2 && c3 > c1;
    return hit ? PATTERN_BEARISH : PATTERN_ABSENT;
}

}  // namespace tavelo
