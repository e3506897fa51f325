/*
 * Recognises two candles of the same colour with a gap between their bodies, followed by an
 * opposite candle that opens inside the second body and closes inside the first. The two rules
 * mirror each other, and every comparison is strict, so touching prices give no signal.
 */
#include "tavelo/candlesticks/gap_three_methods.hpp"

namespace tavelo {

double UpsideGapThreeMethodsRule::operator()(std::span<const Candle> prev,
                                             const Candle& cur) const {
    const double o1 = prev[0].open, c1 = prev[0].close;
    const double o2 = prev[1].open, c2 = prev[1].close;
    const double o3 = cur.open, c3 = cur.close;
    // Open-close pairs 10-12, 13-15 and 14-11 pass.
    const bool hit = c1 > o1 && c2 > o2 && o2 > c1 && c3 < o3 && o2 < o3 && o3 < c2 && o1 < c3 &&
                     c3 < c1;
    return hit ? PATTERN_BULLISH : PATTERN_ABSENT;
}

double DownsideGapThreeMethodsRule::operator()(std::span<const Candle> prev,
                                               const Candle& cur) const {
    const double o1 = prev[0].open, c1 = prev[0].close;
    const double o2 = prev[1].open, c2 = prev[1].close;
    const double o3 = cur.open, c3 = cur.close;
    const bool hit = c1 < o1 && c2 < o2 && o2 < c1 && c3 > o3 && c2 < o3 && o3 < o2 && c1 < c3 &&
                     c3 < o1;
    return hit ? PATTERN_BEARISH : PATTERN_ABSENT;
}

}  // namespace tavelo
