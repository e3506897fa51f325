#include "tavelo/oscillators/rsx_laguerre.hpp"

#include <cmath>

namespace tavelo {

namespace {

// One double-smoothing stage of the RSX cascades: updates the pair (a, b) and
// answers 1.5 a - 0.5 b.
inline double rsx_stage(double in, double& a, double& b, double alpha, double one_minus_alpha) {
    a = in * alpha + a * one_minus_alpha;
    b = b * one_minus_alpha + alpha * a;
    return 1.5 * a - 0.5 * b;
}

// Raise to 0, then cut to 100; a NaN is left as it is.
inline double clamp_percent(double v) {
    if (v < 0.0) v = 0.0;
    if (v > 100.0) v = 100.0;
    return v;
}

}  // namespace

Result<Rsx> Rsx::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Rsx(period);
}

OptDouble Rsx::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!prev_) {
        prev_ = x;
        return std::nullopt;
    }
    const double mom = x - *prev_;
    prev_ = x;
    const double amom = std::fabs(mom);
    const double al = alpha_;
    const double oma = one_minus_alpha_;
    const double s1 = rsx_stage(mom, m1_, m2_, al, oma);
    const double s2 = rsx_stage(s1, m3_, m4_, al, oma);
    const double num = rsx_stage(s2, m5_, m6_, al, oma);
    const double t1 = rsx_stage(amom, a1_, a2_, al, oma);
    const double t2 = rsx_stage(t1, a3_, a4_, al, oma);
    const double den = rsx_stage(t2, a5_, a6_, al, oma);
    const double v = clamp_percent(den > 0.0 ? (num / den + 1.0) * 50.0 : 50.0);
    count_ += 1;
    if (count_ >= period_) return v;
    return std::nullopt;
}

Result<LaguerreRsi> LaguerreRsi::create(double gamma) {
    if (!finite(gamma) || gamma < 0.0 || gamma > 1.0) {
        return fail(CoreError::invalid_period("LaguerreRSI gamma must be a finite value in [0, 1]"));
    }
    return LaguerreRsi(gamma);
}

OptDouble LaguerreRsi::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!initialised_) {
        l0_ = l1_ = l2_ = l3_ = x;
        initialised_ = true;
        value_ = 50.0;
        return 50.0;
    }
    // Where x equals all four elements, every element stays x whatever gamma
    // is (g x + (1 - g) x, and g x + (x - g x)), and with no steps between
    // them the answer is 50. Rounded, the elements land a unit in the last
    // place off x at most levels and gammas; those residues chose 0, 66.67 or
    // 100, and would be left in the elements for the bars that follow.
    if (x == l0_ && x == l1_ && x == l2_ && x == l3_) {
        value_ = 50.0;
        return 50.0;
    }
    const double g = gamma_;
    const double p0 = l0_, p1 = l1_, p2 = l2_, p3 = l3_;
    l0_ = p0 * g + x * one_minus_gamma_;
    l1_ = p1 * g + (p0 - g * l0_);
    l2_ = p2 * g + (p1 - g * l1_);
    l3_ = g * p3 + (p2 - g * l2_);
    double cu = 0.0;
    double cd = 0.0;
    const double el[4] = {l0_, l1_, l2_, l3_};
    for (int i = 0; i < 3; ++i) {
        const double upper = el[i];
        const double lower = el[i + 1];
        if (upper >= lower) {
            cu += upper - lower;
        } else {
            cd += lower - upper;
        }
    }
    const double total = cu + cd;
    const double v = total > 0.0 ? clamp_percent(cu * 100.0 / total) : 50.0;
    value_ = v;
    return v;
}

void LaguerreRsi::reset() {
    value_.reset();
    l0_ = l1_ = l2_ = l3_ = 0.0;
    initialised_ = false;
}

void Rsx::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

void LaguerreRsi::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
