/*
 * Turns one candle into plain ratios rather than pattern values, each giving 0.0 when its divisor
 * is zero.
 */
#include "tavelo/candlesticks/shape_features.hpp"

namespace tavelo {

double CloseVsOpenRule::operator()(const Candle& c) const {
    if (c.open == 0.0) return 0.0;  // either sign of zero
    return (c.close - c.open) / c.open;
}

double HighLowRangeRule::operator()(const Candle& c) const {
    if (c.close == 0.0) return 0.0;
    return (c.high - c.low) / c.close;
}

double BodySizePctRule::operator()(const Candle& c) const {
    const double range = candle_range(c);
    if (range == 0.0) return 0.0;
    return std::fabs(c.close - c.open) / range;
}

double WickRatioRule::operator()(const Candle& c) const {
    const double range = candle_range(c);
    if (range == 0.0) return 0.0;
    // Both shadows first, then their difference, then the division.
    const double upper = upper_shadow(c);
    const double lower = lower_shadow(c);
    // Positive when the upper shadow is longer. High 10, low 0 and a body from 2 to 5 give (5 - 2)
    // / 10 = 0.3.
    return (upper - lower) / range;
}

}  // namespace tavelo
