#include "tavelo/candlesticks/doji_star.hpp"

namespace tavelo {

double DojiStarRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = cur;
    if (candle_range(b2) <= 0.0 || candle_range(b1) <= 0.0) return PATTERN_ABSENT;
    const double d1 = b1.close - b1.open;  // bar 1's signed body
    // Bar 1's body covers at least half its range (exactly half passing); this
    // also rules out close = open, whose range is then positive and body zero.
    if (0.5 * candle_range(b1) > std::fabs(d1)) return PATTERN_ABSENT;
    if (!doji_test(b2)) return PATTERN_ABSENT;
    // The gap is judged between bar 1's close and bar 2's body alone.
    if (b1.close > body_top(b2) && d1 < 0.0) return PATTERN_BULLISH;
    if (d1 > 0.0 && b1.close < body_bottom(b2)) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

}  // namespace tavelo
