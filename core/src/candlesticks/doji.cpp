/*
 * Classifies a single candle whose body is small against its range. The plain rule applies its own
 * threshold, while the variants first ask doji_test and then compare the shadows with fixed shares
 * of the range. The result depends only on the candle and the rule's settings, with no memory of
 * earlier bars.
 */
#include "tavelo/candlesticks/doji.hpp"

namespace tavelo {

namespace {
constexpr double UPPER_THIRD = 0.6666666666666666;  // the float64 nearest 2/3
constexpr double LOWER_THIRD = 0.3333333333333333;  // the float64 nearest 1/3
}  // namespace

double DojiRule::operator()(const Candle& c) const {
    const double range = candle_range(c);
    // Without the range test a flat bar would pass, since a zero body is not above threshold * 0.
    if (range <= 0.0 || candle_body(c) > threshold * range) return PATTERN_ABSENT;
    if (!is_signed) return PATTERN_BULLISH;
    const double p = body_position(c);
    if (p > UPPER_THIRD) return PATTERN_BULLISH;
    // A position exactly on either third counts as the middle and gives no signal.
    if (p < LOWER_THIRD) return PATTERN_BEARISH;
    return PATTERN_ABSENT;
}

double DragonflyDojiRule::operator()(const Candle& c) const {
    if (!doji_test(c)) return PATTERN_ABSENT;
    const double range = candle_range(c);
    // With a range of 10, the upper shadow may be at most 1 and the lower must be at least 5.
    return upper_shadow(c) <= 0.1 * range && 0.5 * range <= lower_shadow(c) ? PATTERN_BULLISH
                                                                              : PATTERN_ABSENT;
}

double GravestoneDojiRule::operator()(const Candle& c) const {
    if (!doji_test(c)) return PATTERN_ABSENT;
    const double range = candle_range(c);
    return lower_shadow(c) <= 0.1 * range && 0.5 * range <= upper_shadow(c) ? PATTERN_BEARISH
                                                                              : PATTERN_ABSENT;
}

double LongLeggedDojiRule::operator()(const Candle& c) const {
    if (!doji_test(c)) return PATTERN_ABSENT;
    const double range = candle_range(c);
    return 0.3 * range <= upper_shadow(c) && 0.3 * range <= lower_shadow(c) ? PATTERN_BULLISH
                                                                              : PATTERN_ABSENT;
}

double RickshawManRule::operator()(const Candle& c) const {
    if (!doji_test(c)) return PATTERN_ABSENT;
    const double range = candle_range(c);
    if (!(0.3 * range <= upper_shadow(c) && 0.3 * range <= lower_shadow(c)))
        return PATTERN_ABSENT;
    const double p = body_position(c);
    // Two long shadows are not enough here: the body must also sit in the middle fifth, ends
    // included.
    return 0.4 <= p && p <= 0.6 ? PATTERN_BULLISH : PATTERN_ABSENT;
}

}  // namespace tavelo
