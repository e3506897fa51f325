// The small recursive filters the cycle indicators are built from: the two-pole
// super smoother, the two-pole and one-pole high-passes, the roofing filter (a
// one-pole high-pass into a super smoother) and the two-pole band-pass.
//
// A section is a plain value inside its owner's record. It sees only finite
// inputs (the owner drops the others); overflow inside a step is carried on as
// an ordinary value. Each section's reset() clears the state and keeps the
// coefficients.
#pragma once

#include <cmath>
#include <optional>
#include <span>

#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint, the overflow-safe mean of two values
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Two-pole super smoother of length p (> 0): its first two outputs are the
// inputs themselves, the recursion runs from the third input on.
struct SuperSmootherSection {
    double c1 = 0.0, c2 = 0.0, c3 = 0.0;
    OptDouble x1, y1, y2;

    explicit SuperSmootherSection(double p = 10.0);
    double step(double x);
    void reset() { x1.reset(); y1.reset(); y2.reset(); }
};

// The batch of an owner that is the smoother alone: out[i] = step(x[i]) for a
// finite x[i], NaN for the others (which leave the state alone), in order,
// with the step inlined into the loop.
void super_smoother_batch(SuperSmootherSection& s, std::span<const double> x,
                          std::span<double> out);

// Two-pole high-pass of length p; 0.0 on the first two inputs.
struct TwoPoleHighPassSection {
    double alpha = 0.0;
    OptDouble x1, x2;
    double hp1 = 0.0, hp2 = 0.0;

    explicit TwoPoleHighPassSection(double p = 48.0);
    double step(double x);
    // Whether the double pole, at 1 - alpha, lies inside the unit circle. Only
    // p = 1 puts it outside (near -7.4), where any bounded input makes the
    // output grow without bound; owners refuse such a length.
    bool stable() const { return std::fabs(1.0 - alpha) < 1.0; }
    void reset() { x1.reset(); x2.reset(); hp1 = hp2 = 0.0; }
};

// One-pole high-pass of length p; 0.0 on the first input.
struct OnePoleHighPassSection {
    double alpha = 0.0;
    OptDouble x1;
    double hp1 = 0.0;

    explicit OnePoleHighPassSection(double p = 48.0);
    double step(double x);
    void reset() { x1.reset(); hp1 = 0.0; }
};

// One-pole high-pass of length hp into a super smoother of length lp. A
// non-finite high-pass value (overflow) answers nothing and leaves the smoother alone.
struct RoofingSection {
    OnePoleHighPassSection high;
    SuperSmootherSection smooth;

    RoofingSection(double hp = 48.0, double lp = 10.0) : high(hp), smooth(lp) {}
    OptDouble step(double x);
    void reset() { high.reset(); smooth.reset(); }
};

// Two-pole band-pass centred on period p with relative bandwidth delta; 0.0
// on the first two inputs.
struct BandPassSection {
    double beta = 0.0, alpha = 0.0;
    OptDouble x1, x2;
    double bp1 = 0.0, bp2 = 0.0;

    BandPassSection(double p = 20.0, double delta = 0.3);
    double step(double x);
    // cos(4 pi delta / p), the product 4 pi * delta taken first.
    static double bandwidth_cos(double p, double delta) {
        return std::cos((12.566370614359172 * delta) / p);
    }
    // A negative bandwidth cosine makes alpha <= -1: a pole on or outside the
    // unit circle, and the output grows without bound; owners refuse it.
    static bool stable(double p, double delta) { return bandwidth_cos(p, delta) >= 0.0; }
    void reset() { x1.reset(); x2.reset(); bp1 = bp2 = 0.0; }
};

}  // namespace tavelo
