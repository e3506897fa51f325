/*
 * Lists of swing pivots, oldest first, are matched against price shapes, giving a signed result or
 * 0.0 for no match. The rules depend on highs and lows alternating: the kind of the newest pivot
 * settles which positions are highs. Each evaluate uses fixed indexes without a length check, so
 * its caller must pass the three, four or five pivots that the rule reads. Nothing is kept between
 * calls.
 */
#include "tavelo/chart_patterns/chart_patterns.hpp"

#include <cmath>

namespace tavelo {

namespace {

using swing::near_equal;
using swing::newest_is_high;
using swing::sign_from_newest;
using swing::within;

constexpr double LEVEL_TOLERANCE = 0.03;
constexpr double RISING_LOWS_FACTOR = 1.03;
constexpr double FALLING_HIGHS_FACTOR = 0.97;
constexpr double ABCD_RETRACE_LO = 0.382;
constexpr double ABCD_RETRACE_HI = 0.886;
constexpr double ABCD_EXTEND_LO = 1.13;
constexpr double ABCD_EXTEND_HI = 2.618;
constexpr double LEG_TOLERANCE = 0.1;
constexpr double FLAG_RETRACE_LIMIT = 0.5;

bool near(double a, double b) { return near_equal(a, b, LEVEL_TOLERANCE); }

// The two swing highs and two swing lows of a four-pivot list, earlier first.
struct HighsLows {
    double h1, h2, l1, l2;
};

HighsLows highs_lows(std::span<const SwingPivot> p) {
    // With a high at index 3, alternation puts the other high at index 1 and the lows at 0 and 2;
    // otherwise the roles swap.
    if (newest_is_high(p)) return {p[1].price, p[3].price, p[0].price, p[2].price};
    return {p[0].price, p[2].price, p[1].price, p[3].price};
}

}  // namespace

double TripleTopBottomRule::evaluate(std::span<const SwingPivot> p) {
    // The outer pivots are compared only through the middle one, so they may differ by more than a
    // single near test would accept.
    if (near(p[0].price, p[2].price) && near(p[2].price, p[4].price)) return sign_from_newest(p);
    return 0.0;
}

double HeadAndShouldersRule::evaluate(std::span<const SwingPivot> p) {
    const double a = p[0].price, b = p[1].price, c = p[2].price, d = p[3].price, e = p[4].price;
    const bool level = near(a, e) && near(b, d);
    if (newest_is_high(p)) return (c > a && c > e && level) ? -1.0 : 0.0;
    return (c < a && c < e && level) ? 1.0 : 0.0;
}

double TriangleRule::evaluate(std::span<const SwingPivot> p) {
    const HighsLows x = highs_lows(p);
    const bool flat_top = near(x.h1, x.h2);
    const bool flat_bottom = near(x.l1, x.l2);
    // For positive prices the second low must clear the first by over 3 percent: from 100 it has
    // to exceed 103.
    const bool rising_lows = x.l2 > RISING_LOWS_FACTOR * x.l1;
    const bool falling_highs = FALLING_HIGHS_FACTOR * x.h1 > x.h2;
    if (flat_top && rising_lows) return 1.0;
    if (falling_highs && flat_bottom) return -1.0;
    // Reached when neither one-sided shape matched. Both edges converge, so the shape itself has
    // no direction and the newest pivot supplies the sign.
    if (falling_highs && rising_lows) return sign_from_newest(p);
    return 0.0;
}

double DoubleTopBottomRule::evaluate(std::span<const SwingPivot> p) {
    return near(p[0].price, p[2].price) ? sign_from_newest(p) : 0.0;
}

double CupAndHandleRule::evaluate(std::span<const SwingPivot> p) {
    const double p1 = p[0].price, p2 = p[1].price, p3 = p[2].price, p4 = p[3].price;
    const bool rims = near(p1, p3);
    if (newest_is_high(p)) return (p2 > p4 && p4 > p3 && rims) ? -1.0 : 0.0;
    // The last low must sit above the cup's low and below the second rim. Pivots 100, 80, 101, 92
    // give 1.0 once the rims 100 and 101 count as near.
    return (p4 > p2 && p3 > p4 && rims) ? 1.0 : 0.0;
}

double AbcdRule::evaluate(std::span<const SwingPivot> p) {
    const double ab = std::fabs(p[1].price - p[0].price);
    const double bc = std::fabs(p[2].price - p[1].price);
    const double cd = std::fabs(p[3].price - p[2].price);
    // Legs of 10, 5 and 10 match: BC/AB is 0.5, CD/BC is 2.0, and AB equals CD.
    if (within(bc / ab, ABCD_RETRACE_LO, ABCD_RETRACE_HI) &&
        within(cd / bc, ABCD_EXTEND_LO, ABCD_EXTEND_HI) && near_equal(ab, cd, LEG_TOLERANCE))
        return sign_from_newest(p);
    return 0.0;
}

double WedgeRule::evaluate(std::span<const SwingPivot> p) {
    const HighsLows x = highs_lows(p);
    const double dh = x.h2 - x.h1;
    const double dl = x.l2 - x.l1;
    // Both edges rise but the lows rise faster. Highs going 110 to 112 and lows 100 to 106 give dh
    // 2 and dl 6, hence -1.0.
    if (dl > dh && dl > 0.0 && dh > 0.0) return -1.0;
    if (dh < 0.0 && dl < 0.0 && dh < dl) return 1.0;
    return 0.0;
}

double FlagPennantRule::evaluate(std::span<const SwingPivot> p) {
    const double pole = p[1].price - p[0].price;
    const double flag = std::fabs(p[2].price - p[1].price);
    if (pole == 0.0) return 0.0;
    // The pullback must stay under half the pole: after a pole of 20, a flag of exactly 10 fails.
    // The negated form also turns a NaN comparison into 0.0.
    if (!(FLAG_RETRACE_LIMIT * std::fabs(pole) > flag)) return 0.0;
    // The sign follows the pole's end: a swing high ends a rising pole.
    return p[1].kind > 0.0 ? 1.0 : -1.0;
}

double RectangleRangeRule::evaluate(std::span<const SwingPivot> p) {
    const HighsLows x = highs_lows(p);
    return (near(x.h1, x.h2) && near(x.l1, x.l2)) ? sign_from_newest(p) : 0.0;
}

}  // namespace tavelo
