/*
 * Pivot lists, oldest first, are turned into leg lengths whose ratios must fall inside fixed
 * windows. Five of the rules differ just in the windows they hand to xabcd, while the other two
 * measure ratios it does not cover. The first failed test ends the evaluation with 0.0, and a full
 * match takes its sign from the newest pivot. The caller must pass five pivots, or seven for
 * ThreeDrivesRule, as no length is checked.
 */
#include "tavelo/chart_patterns/harmonic_patterns.hpp"

#include <cmath>

namespace tavelo {

namespace {

using swing::near_equal;
using swing::sign_from_newest;
using swing::within;

struct Window {
    double lo, hi;
};

// The signed legs of an XABCD list (X oldest, D newest).
struct Legs {
    double xa, ab, bc, cd, ad, xc;
};

Legs legs_of(std::span<const SwingPivot> p) {
    const double x = p[0].price, a = p[1].price, b = p[2].price, c = p[3].price, d = p[4].price;
    return {a - x, b - a, c - b, d - c, d - a, c - x};
}

// The four windows of the classic XABCD forms: |AB/XA|, |BC/AB|, |CD/BC|,
// |AD/XA|, tested in that order.
double xabcd(std::span<const SwingPivot> p, Window w1, Window w2, Window w3, Window w4) {
    const Legs l = legs_of(p);
    // Neighbouring legs run in opposite directions, so the ratio is normally negative and its
    // magnitude is what gets tested.
    if (!within(std::fabs(l.ab / l.xa), w1.lo, w1.hi)) return 0.0;
    if (!within(std::fabs(l.bc / l.ab), w2.lo, w2.hi)) return 0.0;
    if (!within(std::fabs(l.cd / l.bc), w3.lo, w3.hi)) return 0.0;
    if (!within(std::fabs(l.ad / l.xa), w4.lo, w4.hi)) return 0.0;
    return sign_from_newest(p);
}

constexpr Window DRIVE_EXTENSION{1.13, 1.75};
constexpr double DRIVE_TOLERANCE = 0.2;
constexpr double LEG_TOLERANCE = 0.3;

}  // namespace

double GartleyRule::evaluate(std::span<const SwingPivot> p) {
    // Prices 100, 200, 138, 169, 122.5 match: the ratios are 0.62, 0.5, 1.5 and 0.775.
    return xabcd(p, {0.55, 0.7}, {0.382, 0.886}, {1.13, 1.618}, {0.74, 0.84});
}

double CrabRule::evaluate(std::span<const SwingPivot> p) {
    // The last window lies above 1, so D must travel past X when measured from A.
    return xabcd(p, {0.382, 0.618}, {0.382, 0.886}, {2.24, 3.618}, {1.55, 1.65});
}

double SharkRule::evaluate(std::span<const SwingPivot> p) {
    return xabcd(p, {1.13, 1.618}, {1.618, 2.24}, {0.382, 0.886}, {0.886, 1.13});
}

double ButterflyRule::evaluate(std::span<const SwingPivot> p) {
    return xabcd(p, {0.74, 0.84}, {0.382, 0.886}, {1.618, 2.618}, {1.27, 1.618});
}

double BatRule::evaluate(std::span<const SwingPivot> p) {
    return xabcd(p, {0.382, 0.5}, {0.382, 0.886}, {1.618, 2.618}, {0.84, 0.93});
}

double CypherRule::evaluate(std::span<const SwingPivot> p) {
    const Legs l = legs_of(p);
    if (!within(std::fabs(l.ab / l.xa), 0.382, 0.618)) return 0.0;
    // xabcd cannot serve here because C is measured from X and CD against XC. Prices 100, 200,
    // 150, 230, 128.6 give 0.5, 1.3 and 0.78, which match.
    if (!within(std::fabs(l.xc / l.xa), 1.272, 1.414)) return 0.0;
    if (!within(std::fabs(l.cd / l.xc), 0.74, 0.83)) return 0.0;
    return sign_from_newest(p);
}

double ThreeDrivesRule::evaluate(std::span<const SwingPivot> p) {
    double leg[6];
    // Six legs need p[0] to p[6].
    for (std::size_t i = 0; i < 6; ++i) leg[i] = std::fabs(p[i + 1].price - p[i].price);
    // leg[1], leg[3], leg[5] are the drives; leg[0], leg[2], leg[4] the legs before them.
    for (std::size_t i = 0; i < 6; i += 2)
        if (!within(leg[i + 1] / leg[i], DRIVE_EXTENSION.lo, DRIVE_EXTENSION.hi)) return 0.0;
    // Neighbouring drives are compared in pairs, so the first and third are tied only through the
    // second.
    if (!(near_equal(leg[1], leg[3], DRIVE_TOLERANCE) && near_equal(leg[3], leg[5], DRIVE_TOLERANCE)))
        return 0.0;
    if (!(near_equal(leg[0], leg[2], LEG_TOLERANCE) && near_equal(leg[2], leg[4], LEG_TOLERANCE)))
        return 0.0;
    return sign_from_newest(p);
}

}  // namespace tavelo
