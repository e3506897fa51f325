/*
 * Recognises two opposite candles that are almost all body and are separated by a gap between
 * their full ranges, shadows included. Both rules share the same body and gap tests and differ
 * only in how they choose the direction.
 */
#include "tavelo/candlesticks/kicking.hpp"

namespace tavelo {

bool full_body(const Candle& c) {
    const double range = candle_range(c);
    // The range test keeps a flat bar out, as its zero body would satisfy 0 >= 0.
    return range > 0.0 && candle_body(c) >= 0.95 * range;
}

namespace {
bool gap_up_after_bearish(const Candle& p, const Candle& c) {
    return is_bearish(p) && is_bullish(c) && c.low > p.high;
}
bool gap_down_after_bullish(const Candle& p, const Candle& c) {
    return is_bullish(p) && is_bearish(c) && c.high < p.low;
}
}  // namespace

double KickingRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    if (!full_body(p) || !full_body(c)) return PATTERN_ABSENT;
    if (gap_up_after_bearish(p, c)) return PATTERN_BULLISH;
    if (gap_down_after_bullish(p, c)) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double KickingByLengthRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    if (!full_body(p) || !full_body(c)) return PATTERN_ABSENT;
    // The longer candle sets the direction, and a tie goes to the earlier one.
    if (gap_up_after_bearish(p, c))
        return candle_body(p) >= candle_body(c) ? PATTERN_BEARISH : PATTERN_BULLISH;
    if (gap_down_after_bullish(p, c))
        return candle_body(p) >= candle_body(c) ? PATTERN_BULLISH : PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

}  // namespace tavelo
