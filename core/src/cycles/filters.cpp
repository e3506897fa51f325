#include "tavelo/cycles/filters.hpp"

#include <cmath>
#include <limits>

namespace tavelo {

Result<SuperSmoother> SuperSmoother::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return SuperSmoother(period);
}

Result<DecyclerOscillator> DecyclerOscillator::create(std::uint64_t fast, std::uint64_t slow) {
    if (fast == 0 || slow == 0) return fail(CoreError::period_zero());
    if (fast >= slow)
        return fail(CoreError::invalid_period("fast period must be strictly less than slow period"));
    if (slow > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    if (!TwoPoleHighPassSection(static_cast<double>(fast)).stable())
        return fail(CoreError::invalid_period(UNSTABLE_FAST_HIGH_PASS_MESSAGE));
    return DecyclerOscillator(fast, slow);
}

OptDouble DecyclerOscillator::step(double x) {
    const double hp_fast = fast_s_.step(x);
    const double hp_slow = slow_s_.step(x);
    last_ = (x - hp_fast) - (x - hp_slow);
    return last_;
}

Result<RoofingFilter> RoofingFilter::create(std::uint64_t lp_period, std::uint64_t hp_period) {
    if (lp_period == 0 || hp_period == 0) return fail(CoreError::period_zero());
    if (lp_period >= hp_period)
        return fail(CoreError::invalid_period("lp_period must be strictly less than hp_period"));
    if (lp_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return RoofingFilter(lp_period, hp_period);
}

Result<BandPass> BandPass::create(std::uint64_t period, double bandwidth) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (!(bandwidth > 0.0 && bandwidth < 1.0))
        return fail(CoreError::invalid_parameter("bandpass bandwidth must be in (0, 1)"));
    if (!BandPassSection::stable(static_cast<double>(period), bandwidth))
        return fail(CoreError::invalid_parameter(
            "bandpass bandwidth is unstable for this period "
            "(needs cos(4 * pi * bandwidth / period) >= 0)"));
    return BandPass(period, bandwidth);
}

Result<EvenBetterSine> EvenBetterSine::create(std::uint64_t hp_period, std::uint64_t ssf_length) {
    if (hp_period == 0 || ssf_length == 0) return fail(CoreError::period_zero());
    if (ssf_length > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return EvenBetterSine(hp_period, ssf_length);
}

EvenBetterSine::EvenBetterSine(std::uint64_t hp, std::uint64_t ssf)
    : hp_period_(hp), ssf_length_(ssf), smoother_(static_cast<double>(ssf)) {
    const double theta = 6.283185307179586 / static_cast<double>(hp);
    alpha1_ = (1.0 - std::sin(theta)) / std::cos(theta);
}

void EvenBetterSine::reset() {
    x1_.reset();
    hp1_ = 0.0;
    smoother_.reset();
    s0_.reset();
    s1_.reset();
    s2_.reset();
    last_.reset();
}

OptDouble EvenBetterSine::step(double x) {
    double hp = 0.0;
    if (x1_) hp = alpha1_ * hp1_ + (x - *x1_) * safe_midpoint(1.0, alpha1_);
    hp1_ = hp;
    x1_ = x;
    if (!std::isfinite(hp)) return std::nullopt;
    const double f = smoother_.step(hp);
    s2_ = s1_;
    s1_ = s0_;
    s0_ = f;
    if (!(s1_ && s2_)) return std::nullopt;
    const double s1 = *s1_, s2 = *s2_;
    const double power = (s2 * s2 + (s1 * s1 + f * f)) / 3.0;
    double wave = 0.0;
    if (power > 0.0) wave = clamp_unit(((s2 + (f + s1)) / 3.0) / std::sqrt(power));
    last_ = wave;
    return wave;
}

// After a run of equal inputs has begun, the smoother's distance from their
// level follows its own recursion, whose poles a e^(+-i angle) have the radius
// a = exp(-angle). Once the window holds only such values (n + 2 inputs: its
// n + 1 values, each smoothed from the mean of two equal inputs), the mean of
// the sum shrinks by a per bar, and its mean square by no more than 0.96.
// Within half a turn of the poles the mean comes near a peak of its envelope,
// so from then on the answer is at most about 5 * rho^k after k more bars,
// rho = a / sqrt(0.96): k is taken where rho^k falls below 1e-15. With
// rho >= 1 (n above 435) the answer does not fade and no run is long enough.
std::uint64_t flex_settled_run(std::uint64_t n) {
    constexpr std::uint64_t NEVER = std::numeric_limits<std::uint64_t>::max();
    const double angle = 4.442882938158366 / (static_cast<double>(n) * 0.5);
    const double log_rho = -angle - 0.5 * std::log(0.96);
    if (!(log_rho < 0.0)) return NEVER;
    double turn = std::fmod(angle, 6.283185307179586);  // the poles' angle, folded into [0, pi]
    if (turn > 3.141592653589793) turn = 6.283185307179586 - turn;
    const double bars = std::ceil(3.141592653589793 / turn) + std::ceil(std::log(1e-15) / log_rho);
    if (!(bars < 9.0e18)) return NEVER;
    return n + 2 + static_cast<std::uint64_t>(bars);
}

template <bool Trend>
OptDouble FlexOscillator<Trend>::step(double x) {
    const bool started = run_.count != 0;
    const std::uint64_t run = run_.push(x);
    if (started && run == 1) moved_ = true;
    const double f = smoother_.step(x);
    if (window_.full()) window_.pop_front();
    window_.push_back(f);
    if (!window_.full()) return std::nullopt;
    const std::uint64_t n = period_;
    const double nd = static_cast<double>(n);
    // window_[0] is the oldest (F_N), window_[n] the newest (F_0); F_i = window_[n - i].
    const double f0 = window_[n];
    double sum = 0.0;
    if constexpr (Trend) {
        for (std::uint64_t i = 1; i <= n; ++i) sum = sum + (f0 - window_[n - i]);
    } else {
        const double slope = (window_[0] - f0) / nd;
        for (std::uint64_t i = 1; i <= n; ++i)
            sum = sum + ((static_cast<double>(i) * slope + f0) - window_[n - i]);
    }
    const double mean = sum / nd;
    ms_ = ms_ * 0.96 + (0.04 * mean) * mean;
    double out = ms_ > 0.0 ? mean / std::sqrt(ms_) : 0.0;
    if (!moved_ || run >= settled_run_) out = 0.0;
    last_ = out;
    return out;
}

template class FlexOscillator<false>;
template class FlexOscillator<true>;

Result<UniversalOscillator> UniversalOscillator::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return UniversalOscillator(period);
}

OptDouble UniversalOscillator::step(double x) {
    if (!x2_) {
        x2_ = x1_;
        x1_ = x;
        return std::nullopt;
    }
    const double w = (x - *x2_) * 0.5;
    if (!std::isfinite(w)) {
        x2_ = x1_;
        x1_ = x;
        return last_;
    }
    const double f = smoother_.step(w);
    // The larger of |f| and the decayed peak, a NaN operand ignored.
    peak_ = std::fmax(std::fabs(f), peak_ * 0.991);
    const double out = peak_ > 0.0 ? clamp_unit(f / peak_) : 0.0;
    x2_ = x1_;
    x1_ = x;
    last_ = out;
    return out;
}

}  // namespace tavelo
