/*
 * Two-candle reversals are found by comparing the current candle with prev[0], which must exist.
 * The rules look at body containment in either direction, at how far a close reaches into the
 * previous body, or at matching extremes. Bullish conditions are tested before bearish ones where
 * a rule has separate branches for them, which matters when both could hold.
 */
#include "tavelo/candlesticks/two_bar_reversals.hpp"

#include <algorithm>

namespace tavelo {

double EngulfingRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    if (p.close == p.open) return PATTERN_ABSENT;
    // The strict size test makes two equal bodies fail even though the edge tests below allow
    // touching. It also rules out a flat current bar.
    if (candle_body(p) >= candle_body(c)) return PATTERN_ABSENT;
    if (is_bullish(c) && is_bearish(p) && c.close >= p.open && c.open <= p.close)
        return PATTERN_BULLISH;
    if (is_bearish(c) && is_bullish(p) && c.close <= p.open && c.open >= p.close)
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double HaramiRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    if (c.close == c.open) return PATTERN_ABSENT;
    if (p.close == p.open) return PATTERN_ABSENT;
    if (candle_body(c) >= candle_body(p)) return PATTERN_ABSENT;
    if (is_bullish(c) && is_bearish(p) && c.close <= p.open && c.open >= p.close)
        return PATTERN_BULLISH;
    if (is_bearish(c) && is_bullish(p) && c.open <= p.close && c.close >= p.open)
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double HaramiCrossRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    const double bottom = body_bottom(p);
    const double top = body_top(p);
    const bool inside = bottom <= c.open && c.open <= top && bottom <= c.close && c.close <= top;
    // The current candle must pass doji_test and the previous one must fail it, so two such bars
    // in a row do not match.
    if (!inside || !doji_test(c) || doji_test(p)) return PATTERN_ABSENT;
    return p.open > p.close ? PATTERN_BULLISH : PATTERN_BEARISH;
}

double PiercingDarkCloudRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    const double m = body_midpoint(p);
    // The close must pass the middle of the previous body without reaching its open. For a fall
    // from 110 to 100 with a low of 98, the current bar opens below 98 and closes between 105 and
    // 110, both ends excluded.
    if (is_bearish(p) && is_bullish(c) && c.open < p.low && c.close < p.open && c.close > m)
        return PATTERN_BULLISH;
    if (is_bullish(p) && is_bearish(c) && c.open > p.high && c.close > p.open && c.close < m)
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double TweezerRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    // Lows are compared first, so a bar matching both the low and the high of the previous one
    // comes out bullish. The limit is relative: a tolerance of 0.001 at a low of 100 allows a gap
    // of 0.1.
    if (std::fabs(c.low - p.low) <= tolerance * std::max(std::fabs(c.low), std::fabs(p.low)))
        return PATTERN_BULLISH;
    if (std::fabs(c.high - p.high) <= tolerance * std::max(std::fabs(c.high), std::fabs(p.high)))
        return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

}  // namespace tavelo
