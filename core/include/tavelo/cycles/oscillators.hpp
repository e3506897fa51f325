// Window and recursive oscillators of the cycle family: Fisher and inverse
// Fisher transforms, center of gravity, cybernetic cycle, instantaneous
// trendline and the roofing-filtered stochastic.
#pragma once

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/finite_window.hpp"
#include "tavelo/cycles/frame.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Position of x within [lo, hi] on a -1..+1 scale, as one fused multiply-add
// (2 q - 1); 0 for an empty range. A range too wide for a double is measured
// at half scale so that the position stays within the scale.
inline double range_position(double x, const WindowRange& r) {
    if (!(r.hi - r.lo > 0.0)) return 0.0;
    const double s = r.scale;
    return std::fma((x * s - r.lo * s) / (r.hi * s - r.lo * s), 2.0, -1.0);
}

class FisherTransform {
public:
    static Result<FisherTransform> create(std::uint64_t period);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset() { window_.clear(); pos_ = 0.0; last_.reset(); }
    const char* name() const { return "FisherTransform"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }
    OptDouble value() const { return last_; }

private:
    explicit FisherTransform(std::uint64_t p) : period_(p), window_(p) {}
    std::uint64_t period_;
    FixedRing<double> window_;
    double pos_ = 0.0;
    OptDouble last_;
};

class InverseFisherTransform {
public:
    static Result<InverseFisherTransform> create(double scale);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x) {
        last_ = std::tanh(x * scale_);
        return last_;
    }
    void reset() { last_.reset(); }
    const char* name() const { return "InverseFisherTransform"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    double scale() const { return scale_; }
    OptDouble value() const { return last_; }

private:
    explicit InverseFisherTransform(double s) : scale_(s) {}
    double scale_;
    OptDouble last_;
};

class CenterOfGravity {
public:
    static Result<CenterOfGravity> create(std::uint64_t period);
    OptDouble update(double x) {
        if (!finite(x)) return std::nullopt;
        return step(x);
    }
    // update's steps, a run of finite inputs at a time: past the run's first
    // n - 1 inputs the window is the column's own last n values, so the rest
    // of the run is answered from the column, eight windows at a time.
    void batch(std::span<const double> x, std::span<double> out);
    OptDouble step(double x);
    void reset() { window_.clear(); run_.reset(); last_.reset(); }
    const char* name() const { return "CenterOfGravity"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }
    OptDouble value() const { return last_; }

private:
    explicit CenterOfGravity(std::uint64_t p) : period_(p), window_(p) {}
    std::uint64_t period_;
    FixedRing<double> window_;
    // Of the inputs: a window of equal values answers 0.0, its exact centre,
    // where the two sums' rounding would leave a residue of 1e-15.
    EqualRun run_;
    OptDouble last_;
};

class CyberneticCycle {
public:
    static Result<CyberneticCycle> create(std::uint64_t period);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset() {
        x_.reset(); x1_.reset(); x2_.reset(); x3_.reset();
        s_.reset(); s1_.reset(); s2_.reset();
        c_.reset(); c1_.reset();
        last_.reset();
    }
    const char* name() const { return "CyberneticCycle"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    std::uint64_t period() const { return period_; }
    OptDouble value() const { return last_; }

private:
    explicit CyberneticCycle(std::uint64_t p)
        : period_(p), alpha_(2.0 / (static_cast<double>(p) + 1.0)) {}
    std::uint64_t period_;
    double alpha_;
    OptDouble x_, x1_, x2_, x3_, s_, s1_, s2_, c_, c1_, last_;
};

class InstantaneousTrendline {
public:
    static Result<InstantaneousTrendline> create(std::uint64_t period);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset() {
        x_.reset(); x1_.reset(); x2_.reset();
        t_.reset(); t1_.reset();
        last_.reset();
        count_ = 0;
    }
    const char* name() const { return "InstantaneousTrendline"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    std::uint64_t period() const { return period_; }
    OptDouble value() const { return last_; }

private:
    explicit InstantaneousTrendline(std::uint64_t p)
        : period_(p), alpha_(2.0 / (static_cast<double>(p) + 1.0)) {}
    std::uint64_t period_;
    double alpha_;
    OptDouble x_, x1_, x2_, t_, t1_, last_;
    std::uint64_t count_ = 0;
};

class EhlersStochastic {
public:
    static Result<EhlersStochastic> create(std::uint64_t period);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset() { roof_.reset(); window_.clear(); prev_pos_.reset(); last_.reset(); }
    const char* name() const { return "EhlersStochastic"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }
    OptDouble value() const { return last_; }

private:
    explicit EhlersStochastic(std::uint64_t p) : period_(p), roof_(48.0, 10.0), window_(p) {}
    std::uint64_t period_;
    RoofingSection roof_;
    FixedRing<double> window_;
    OptDouble prev_pos_, last_;
};

}  // namespace tavelo
