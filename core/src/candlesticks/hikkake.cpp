#include "tavelo/candlesticks/hikkake.hpp"

namespace tavelo {

namespace {

// `inner` lies strictly inside `outer` on both sides.
inline bool strictly_inside(const Candle& inner, const Candle& outer) {
    return inner.high < outer.high && inner.low > outer.low;
}

}  // namespace

double HikkakeRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = cur;
    if (!strictly_inside(b2, b1)) return PATTERN_ABSENT;
    if (b3.high < b2.high && b3.low < b2.low) return PATTERN_BULLISH;
    if (b3.high > b2.high && b3.low > b2.low) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double HikkakeModifiedRule::operator()(std::span<const Candle> prev, const Candle& cur) const {
    const Candle& b1 = prev[0];
    const Candle& b2 = prev[1];
    const Candle& b3 = prev[2];
    const Candle& b4 = cur;
    if (!strictly_inside(b2, b1)) return PATTERN_ABSENT;
    if (!strictly_inside(b3, b2)) return PATTERN_ABSENT;
    const double e = candle_range(b2) * 0.2;  // a fifth of bar 2's range
    // The break is judged against bar 3, the inner inside bar.
    if (b2.close <= b2.low + e && b4.high < b3.high && b4.low < b3.low) return PATTERN_BULLISH;
    if (b4.high > b3.high && b4.low > b3.low && b2.close >= b2.high - e) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

}  // namespace tavelo
