// The plain recursive filters and the oscillators built straight on them:
// super smoother, high-pass, decyclers, roofing and band-pass filters, the even
// better sinewave, reflex and trendflex, and the universal oscillator.
#pragma once

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/cycles/frame.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class SuperSmoother {
public:
    static Result<SuperSmoother> create(std::uint64_t period);
    OptDouble update(double x) {
        if (!finite(x)) return std::nullopt;
        return step(x);
    }
    void batch(std::span<const double> x, std::span<double> out) {
        super_smoother_batch(s_, x, out);
    }
    OptDouble step(double x) { return s_.step(x); }
    void reset() { s_.reset(); }
    const char* name() const { return "SuperSmoother"; }
    bool is_ready() const { return s_.y1.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    std::uint64_t period() const { return period_; }
    OptDouble value() const { return s_.y1; }

private:
    explicit SuperSmoother(std::uint64_t p) : period_(p), s_(static_cast<double>(p)) {}
    std::uint64_t period_;
    SuperSmootherSection s_;
};

inline constexpr const char* UNSTABLE_HIGH_PASS_MESSAGE =
    "period 1 is unstable (the high-pass needs period >= 2)";
inline constexpr const char* UNSTABLE_FAST_HIGH_PASS_MESSAGE =
    "fast period 1 is unstable (the high-pass needs period >= 2)";

// HIGHPASS (the high-pass itself) and Decycler (the input less its high-pass).
template <bool Decycle>
class TwoPoleHighPassFilter {
public:
    static Result<TwoPoleHighPassFilter> create(std::uint64_t period) {
        if (auto ok = check_period(period); !ok) return fail(ok.error());
        TwoPoleHighPassFilter f(period);
        if (!f.s_.stable()) return fail(CoreError::invalid_period(UNSTABLE_HIGH_PASS_MESSAGE));
        return f;
    }
    TAVELO_CYCLE_FRAME
    OptDouble step(double x) {
        const double hp = s_.step(x);
        last_ = Decycle ? x - hp : hp;
        return last_;
    }
    void reset() { s_.reset(); last_.reset(); }
    const char* name() const { return Decycle ? "Decycler" : "HighpassFilter"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    std::uint64_t period() const { return period_; }
    OptDouble value() const { return last_; }

private:
    explicit TwoPoleHighPassFilter(std::uint64_t p) : period_(p), s_(static_cast<double>(p)) {}
    std::uint64_t period_;
    TwoPoleHighPassSection s_;
    OptDouble last_;
};
using HighPass = TwoPoleHighPassFilter<false>;
using Decycler = TwoPoleHighPassFilter<true>;

class DecyclerOscillator {
public:
    static Result<DecyclerOscillator> create(std::uint64_t fast, std::uint64_t slow);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset() { fast_s_.reset(); slow_s_.reset(); last_.reset(); }
    const char* name() const { return "DecyclerOscillator"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    std::pair<std::uint64_t, std::uint64_t> periods() const { return {fast_, slow_}; }

private:
    DecyclerOscillator(std::uint64_t f, std::uint64_t s)
        : fast_(f), slow_(s), fast_s_(static_cast<double>(f)), slow_s_(static_cast<double>(s)) {}
    std::uint64_t fast_, slow_;
    TwoPoleHighPassSection fast_s_, slow_s_;
    OptDouble last_;
};

class RoofingFilter {
public:
    static Result<RoofingFilter> create(std::uint64_t lp_period, std::uint64_t hp_period);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x) {
        const auto r = s_.step(x);
        if (r) last_ = r;
        return r;
    }
    void reset() { s_.reset(); last_.reset(); }
    const char* name() const { return "RoofingFilter"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    std::pair<std::uint64_t, std::uint64_t> periods() const { return {lp_, hp_}; }

private:
    RoofingFilter(std::uint64_t lp, std::uint64_t hp)
        : lp_(lp), hp_(hp), s_(static_cast<double>(hp), static_cast<double>(lp)) {}
    std::uint64_t lp_, hp_;
    RoofingSection s_;
    OptDouble last_;
};

class BandPass {
public:
    static Result<BandPass> create(std::uint64_t period, double bandwidth);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x) {
        last_ = s_.step(x);
        return last_;
    }
    void reset() { s_.reset(); last_.reset(); }
    const char* name() const { return "BandpassFilter"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }
    std::pair<std::uint64_t, double> params() const { return {period_, bandwidth_}; }
    OptDouble value() const { return last_; }

private:
    BandPass(std::uint64_t p, double bw)
        : period_(p), bandwidth_(bw), s_(static_cast<double>(p), bw) {}
    std::uint64_t period_;
    double bandwidth_;
    BandPassSection s_;
    OptDouble last_;
};

class EvenBetterSine {
public:
    static Result<EvenBetterSine> create(std::uint64_t hp_period, std::uint64_t ssf_length);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset();
    const char* name() const { return "EvenBetterSinewave"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 3; }
    std::pair<std::uint64_t, std::uint64_t> params() const { return {hp_period_, ssf_length_}; }
    OptDouble value() const { return last_; }

private:
    EvenBetterSine(std::uint64_t hp, std::uint64_t ssf);
    std::uint64_t hp_period_, ssf_length_;
    double alpha1_;
    OptDouble x1_;
    double hp1_ = 0.0;
    SuperSmootherSection smoother_;
    OptDouble s0_, s1_, s2_;
    OptDouble last_;
};

// The length of a run of equal inputs after which the answer of a REFLEX or
// TRENDFLEX of period n would be below 1e-15 in exact arithmetic, whatever
// came before the run; the largest count when it never is (n above 435).
std::uint64_t flex_settled_run(std::uint64_t n);

// REFLEX (distance below the line from the oldest smoothed value to the
// newest) and TRENDFLEX (distance of the newest above each older one).
//
// Equal inputs leave the smoother a few units in the last place off their
// level, and the mean of that residue divided by the root of its own decaying
// average square would answer about +-1. So a run of equal inputs answers 0.0
// where exact arithmetic would: from the start when every input since reset
// is equal (the smoothed values then equal the input), and after movement once
// the run is long enough that the history has faded below 1e-15. The mean
// square runs on as before, so the answers after the run keep their bits.
template <bool Trend>
class FlexOscillator {
public:
    static Result<FlexOscillator> create(std::uint64_t period) {
        if (auto ok = check_period(period); !ok) return fail(ok.error());
        return FlexOscillator(period);
    }
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset() {
        smoother_.reset();
        window_.clear();
        ms_ = 0.0;
        run_.reset();
        moved_ = false;
        last_.reset();
    }
    const char* name() const { return Trend ? "Trendflex" : "Reflex"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }
    std::uint64_t period() const { return period_; }

private:
    explicit FlexOscillator(std::uint64_t p)
        : period_(p), settled_run_(flex_settled_run(p)), smoother_(static_cast<double>(p) * 0.5),
          window_(p + 1) {}
    std::uint64_t period_;
    std::uint64_t settled_run_;
    SuperSmootherSection smoother_;
    FixedRing<double> window_;
    double ms_ = 0.0;
    EqualRun run_;        // of the inputs
    bool moved_ = false;  // an input since reset differed from the one before
    OptDouble last_;
};
using Reflex = FlexOscillator<false>;
using Trendflex = FlexOscillator<true>;

class UniversalOscillator {
public:
    static Result<UniversalOscillator> create(std::uint64_t period);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset() { x1_.reset(); x2_.reset(); smoother_.reset(); peak_ = 0.0; last_.reset(); }
    const char* name() const { return "UniversalOscillator"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 3; }
    std::uint64_t period() const { return period_; }

private:
    explicit UniversalOscillator(std::uint64_t p) : period_(p), smoother_(static_cast<double>(p)) {}
    std::uint64_t period_;
    OptDouble x1_, x2_;
    SuperSmootherSection smoother_;
    double peak_ = 0.0;
    OptDouble last_;
};

}  // namespace tavelo
