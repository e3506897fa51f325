/*
 * Pairs of candles are judged by where the current one opens and closes relative to the one before
 * it. Three of the rules share neck_setup and then split the possible closes into zones, while the
 * others test direction, body size and level on their own. Distances are scaled by candle ranges
 * or bodies, so the limits follow the size of the bars. The previous candle is read from prev[0]
 * unchecked, so prev must not be empty.
 */
#include "tavelo/candlesticks/two_bar_lines.hpp"

namespace tavelo {

double CounterattackRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    const double range1 = candle_range(p);
    const double range2 = candle_range(c);
    // A bar with zero range and zero body passes this test, but the strict direction tests below
    // then give PATTERN_ABSENT.
    if (0.5 * range2 > candle_body(c) || 0.5 * range1 > candle_body(p)) return PATTERN_ABSENT;
    // The allowed gap is tolerance times the mean of the two ranges. Ranges 4 and 6 with a
    // tolerance of 0.1 allow closes 0.5 apart.
    if (std::fabs(c.close - p.close) > (range1 + range2) * (tolerance * 0.5))
        return PATTERN_ABSENT;
    if (c.close - c.open > 0.0 && p.close - p.open < 0.0) return PATTERN_BULLISH;
    if (c.close - c.open < 0.0 && p.close - p.open > 0.0) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double SeparatingLinesRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    const double range1 = candle_range(p);
    const double range2 = candle_range(c);
    if (range2 <= 0.0 || range1 <= 0.0) return PATTERN_ABSENT;
    if (std::fabs(c.open - p.open) > 0.05 * range1) return PATTERN_ABSENT;
    if (0.5 * range2 > candle_body(c)) return PATTERN_ABSENT;
    // The shadow limit uses the current bar's range, whereas the gap between opens was measured
    // against the previous bar's range.
    const double e = 0.05 * range2;
    if (c.open - c.low <= e && c.close - c.open > 0.0 && p.open > p.close) return PATTERN_BULLISH;
    if (c.close - c.open < 0.0 && p.open < p.close && c.high - c.open <= e) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

namespace {

// The five tests shared by OnNeck, InNeck and Thrusting: a bearish bar 1 with
// a range whose body covers at least half of it, then a bullish bar 2 opening
// strictly below bar 1's low.
bool neck_setup(const Candle& p, const Candle& c) {
    const double range1 = candle_range(p);
    return range1 > 0.0 && p.open > p.close && p.open - p.close >= 0.5 * range1 &&
           c.close > c.open && c.open < p.low;
}

// The top of the in-neck zone: bar 1's close plus a tenth of its body.
double in_neck_bound(const Candle& p) { return p.close + (p.open - p.close) * 0.1; }

}  // namespace

double OnNeckRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    if (!neck_setup(p, c)) return PATTERN_ABSENT;
    // The close may fall on either side of bar 1's low: with a low of 98 and a range of 12, closes
    // from 97.4 to 98.6 match.
    return std::fabs(c.close - p.low) <= 0.05 * candle_range(p) ? PATTERN_BEARISH
                                                                : PATTERN_ABSENT;
}

double InNeckRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    if (!neck_setup(p, c)) return PATTERN_ABSENT;
    return c.close >= p.close && c.close <= in_neck_bound(p) ? PATTERN_BEARISH : PATTERN_ABSENT;
}

double ThrustingRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    if (!neck_setup(p, c)) return PATTERN_ABSENT;
    // This zone starts just above the one InNeckRule accepts, so a single close cannot satisfy
    // both. For a bar 1 body from 110 down to 100 the shared bound is 101: InNeckRule takes 100 to
    // 101, and this rule takes closes above 101 and below 105.
    return c.close > in_neck_bound(p) && c.close < body_midpoint(p) ? PATTERN_BEARISH
                                                                    : PATTERN_ABSENT;
}

double MatchingLowRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    const double m = safe_midpoint(candle_range(p), candle_range(c));
    if (p.open > p.close && c.open > c.close && std::fabs(c.close - p.close) <= 0.05 * m)
        return PATTERN_BULLISH;
    return PATTERN_ABSENT;
}

double HomingPigeonRule::operator()(std::span<const Candle> prev, const Candle& c) const {
    const Candle& p = prev[0];
    // Body edges may coincide at one end, but the strict size test refuses two identical bodies.
    if (p.open > p.close && c.open > c.close && c.open <= p.open && c.close >= p.close &&
        p.open - p.close > c.open - c.close)
        return PATTERN_BULLISH;
    return PATTERN_ABSENT;
}

}  // namespace tavelo
