/*
 * Recursive filter sections that smooth a series or remove its slow part, each advanced one input
 * per step. A constructor turns the period into coefficients, and step combines the input with
 * remembered inputs and outputs, so values must arrive in order.
 */
#include "tavelo/blocks/ehlers_sections.hpp"

#include <cmath>

#include "tavelo/indicator.hpp"

namespace tavelo {

SuperSmootherSection::SuperSmootherSection(double p) {
    const double angle = 4.442882938158366 / p;  // sqrt(2) * pi / p
    const double a = std::exp(-angle);
    c2 = (a + a) * std::cos(angle);
    c3 = -a * a;
    // The three coefficients sum to 1, so a constant input comes out unchanged.
    c1 = (1.0 - c2) - c3;
}

double SuperSmootherSection::step(double x) {
    double y = x;
    // The first two outputs are the inputs themselves, which seed the recurrence from the third
    // step on.
    if (x1 && y1 && y2) y = (c1 * safe_midpoint(x, *x1) + c2 * *y1) + c3 * *y2;
    y2 = y1;
    y1 = y;
    x1 = x;
    return y;
}

namespace {

// The smoother as an indicator of finite inputs, for the default batch driver.
struct SuperSmootherStep {
    SuperSmootherSection& s;
    OptDouble update(double x) {
        // A non-finite input is turned away before the section sees it, because it would stay in
        // the recursion.
        if (!finite(x)) return std::nullopt;
        return s.step(x);
    }
};

}  // namespace

void super_smoother_batch(SuperSmootherSection& s, std::span<const double> x,
                          std::span<double> out) {
    SuperSmootherStep step{s};
    batch_driver(step, x, out);
}

TwoPoleHighPassSection::TwoPoleHighPassSection(double p) {
    const double theta = 4.442212012175967 / p;  // 1.414 * pi / p
    const double c = std::cos(theta);
    alpha = ((std::sin(theta) + c) - 1.0) / c;
}

// The output is 0 for two steps, then follows the second difference x - 2 x1 + x2, which is 0 on a
// straight line.
double TwoPoleHighPassSection::step(double x) {
    double hp = 0.0;
    if (x1 && x2) {
        const double k = 1.0 - 0.5 * alpha;
        const double b = 1.0 - alpha;
        hp = ((x - (*x1 + *x1)) + *x2) * (k * k) + (2.0 * b) * hp1 - (b * b) * hp2;
    }
    hp2 = hp1;
    hp1 = hp;
    x2 = x1;
    x1 = x;
    return hp;
}

OnePoleHighPassSection::OnePoleHighPassSection(double p) {
    const double theta = 6.283185307179586 / p;  // 2 pi / p
    const double c = std::cos(theta);
    alpha = ((std::sin(theta) + c) - 1.0) / c;
}

double OnePoleHighPassSection::step(double x) {
    double hp = 0.0;
    if (x1) hp = (1.0 - alpha) * hp1 + (x - *x1) * (1.0 - 0.5 * alpha);
    hp1 = hp;
    x1 = x;
    return hp;
}

// The high-pass output feeds the smoother; a non-finite one yields no value and leaves the
// smoother unstepped.
OptDouble RoofingSection::step(double x) {
    const double h = high.step(x);
    if (!std::isfinite(h)) return std::nullopt;
    return smooth.step(h);
}

BandPassSection::BandPassSection(double p, double delta) {
    beta = std::cos(6.283185307179586 / p);
    const double gamma = 1.0 / bandwidth_cos(p, delta);
    // This is the smaller root of alpha + 1 / alpha = 2 gamma.
    alpha = gamma - std::sqrt(gamma * gamma - 1.0);
}

double BandPassSection::step(double x) {
    double bp = 0.0;
    // The difference over two steps cancels a constant level, and the first two outputs are 0.
    if (x2) bp = (x - *x2) * ((1.0 - alpha) * 0.5) + ((1.0 + alpha) * beta) * bp1 - alpha * bp2;
    bp2 = bp1;
    bp1 = bp;
    x2 = x1;
    x1 = x;
    return bp;
}

}  // namespace tavelo
