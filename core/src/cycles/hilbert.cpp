#include "tavelo/cycles/hilbert.hpp"

#include <cmath>

namespace tavelo {

std::optional<Pair> HtPhasor::update(double x) {
    if (!finite(x)) return std::nullopt;
    const HilbertStep r = core_.step(x);
    if (!r.bar) return std::nullopt;
    ready_ = true;
    return Pair{r.i1, r.q1};
}

void HtPhasor::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(2 * x.size(), out.size());
    // The update step until the core is steady, then its own loop.
    std::size_t i = 0;
    for (; i < x.size() && !core_.steady(); ++i) {
        const auto r = update(x[i]);
        out[2 * i] = r ? (*r)[0] : MISSING;
        out[2 * i + 1] = r ? (*r)[1] : MISSING;
    }
    if (i == x.size()) return;
    double* o = out.data();
    bool bar = false;
    hilbert_core_run(
        core_, x.data(), i, x.size(),
        [&](std::size_t k, double, double i1, double q1, double) {
            o[2 * k] = i1;
            o[2 * k + 1] = q1;
            bar = true;
        },
        [&](std::size_t k) {
            o[2 * k] = MISSING;
            o[2 * k + 1] = MISSING;
        });
    if (bar) ready_ = true;
}

void DominantCycleState::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    // The update step until the core is steady, then its own loop.
    std::size_t i = 0;
    for (; i < x.size() && !core.steady(); ++i) {
        const auto r = finite(x[i]) ? step(x[i]) : std::nullopt;
        out[i] = r ? *r : MISSING;
    }
    if (i == x.size()) return;
    double* o = out.data();
    std::uint64_t n = count;
    double sp = smoothed_period;
    bool bar = false;
    hilbert_core_run(
        core, x.data(), i, x.size(),
        [&](std::size_t k, double, double, double, double period) {
            ++n;
            sp = smooth_period(period, sp);
            o[k] = n < 50 ? MISSING : sp;
            bar = true;
        },
        [&](std::size_t k) { o[k] = MISSING; });
    count = n;
    smoothed_period = sp;
    if (bar && n >= 50) last = sp;
}

OptDouble DominantCycleState::step(double x) {
    ++count;
    const HilbertStep r = core.step(x);
    if (!r.bar) return std::nullopt;
    smoothed_period = smooth_period(r.period, smoothed_period);
    if (count < 50) return std::nullopt;
    last = smoothed_period;
    return last;
}

OptDouble AdaptiveCycle::step(double x) {
    const auto d = s_.step(x);
    if (!d) return std::nullopt;
    const double t = *d * 0.5;
    // Nearest whole number, halves away from zero.
    const double r = std::trunc(t + std::copysign(0.49999999999999994, t));
    double length = r;
    if (length < 3.0) length = 3.0;
    if (length > 25.0) length = 25.0;
    last_ = length;
    return length;
}

OptDouble DcPhaseState::step(double x) {
    ++count;
    const HilbertStep r = core.step(x);
    if (r.smoothed) smooth_history.push(r.smooth);
    if (!r.bar) return std::nullopt;
    smoothed_period = smooth_period(r.period, smoothed_period);
    if (count < 50) return std::nullopt;
    last = dc_phase(smooth_history, smoothed_period);
    return last;
}

OptDouble SineWave::step(double x) {
    const auto phase = s_.step(x);
    if (!phase) return std::nullopt;
    const double r = *phase * 0.017453292519943295;
    last_ = std::sin(r);
    lead_ = std::sin(r + 0.7853981633974483);
    return last_;
}

OptDouble HtTrendMode::step(double x) {
    ++count_;
    prices_.push(x);
    const HilbertStep r = core_.step(x);
    if (r.smoothed) smooth_history_.push(r.smooth);
    if (!r.bar) return std::nullopt;
    const double s0 = r.smooth;
    sp_ = smooth_period(r.period, sp_);

    std::size_t n = 1;
    const double phase = dc_phase(smooth_history_, sp_, &n);
    const double sine = std::sin((phase * 3.141592653589793) / 180.0);
    const double lead = std::sin(((45.0 + phase) * 3.141592653589793) / 180.0);

    // Instantaneous trend: the mean of the newest n prices, newest first.
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + prices_[i];
    const double it = sum / static_cast<double>(n);
    const double trendline = ((2.0 * t2_ + (3.0 * t1_ + 4.0 * it)) + t3_) / 10.0;
    t3_ = t2_;
    t2_ = t1_;
    t1_ = it;

    double trend = 1.0;
    if ((sine > lead && prev_lead_ >= prev_sine_) || (sine < lead && prev_sine_ >= prev_lead_)) {
        days_in_trend_ = 0.0;
        trend = 0.0;
    }
    days_in_trend_ = days_in_trend_ + 1.0;
    if (days_in_trend_ < 0.5 * sp_) trend = 0.0;
    const double diff = phase - prev_phase_;
    if (sp_ != 0.0 && diff > 241.20000000000002 / sp_ && diff < 540.0 / sp_) trend = 0.0;
    if (trendline != 0.0 && std::fabs((s0 - trendline) / trendline) >= 0.015) trend = 1.0;
    prev_phase_ = phase;
    prev_sine_ = sine;
    prev_lead_ = lead;

    if (count_ < 50) return std::nullopt;
    last_ = trend;
    return trend;
}

Result<MamaState> MamaState::create(double fast_limit, double slow_limit) {
    const bool bad = slow_limit > fast_limit || slow_limit > 1.0 || slow_limit <= 0.0 ||
                     fast_limit > 1.0 || !(std::isfinite(fast_limit) && fast_limit > 0.0) ||
                     !std::isfinite(slow_limit);
    if (bad)
        return fail(CoreError::invalid_period(
            "fast_limit, slow_limit must satisfy 0 < slow_limit <= fast_limit <= 1"));
    MamaState s;
    s.fast_limit = fast_limit;
    s.slow_limit = slow_limit;
    return s;
}

namespace {

// The larger of a and b, a NaN b passed through.
double max_nan_through(double a, double b) {
    if (std::isnan(b)) return b;
    return b > a ? b : a;
}

}  // namespace

std::optional<Pair> MamaState::step(double x) {
    ++count;
    const HilbertStep r = core.step(x);
    if (r.smoothed && !r.smooth_full) {
        // The 4th to the 9th input seed both averages with the smoothed price.
        mama = r.smooth;
        fama = r.smooth;
        return std::nullopt;
    }
    if (!r.bar) return std::nullopt;
    double phase = prev_phase;
    if (std::fabs(r.i1) > 2.220446049250313e-16) phase = std::atan(r.q1 / r.i1) * 57.29577951308232;
    const double delta = prev_phase - phase;
    prev_phase = phase;
    double alpha = fast_limit / max_nan_through(1.0, delta);
    alpha = max_nan_through(slow_limit, alpha);
    mama = (1.0 - alpha) * mama + x * alpha;
    fama = (1.0 - 0.5 * alpha) * fama + (0.5 * alpha) * mama;
    if (count < 33) return std::nullopt;
    last = Pair{mama, fama};
    return last;
}

Result<Mama> Mama::create(double fast_limit, double slow_limit) {
    auto s = MamaState::create(fast_limit, slow_limit);
    if (!s) return fail(s.error());
    return Mama(*s);
}

void Mama::batch(std::span<const double> x, std::span<double> out) {
    rows_driver<2>(*this, x, out);
}

Result<Fama> Fama::create(double fast_limit, double slow_limit) {
    auto s = MamaState::create(fast_limit, slow_limit);
    if (!s) return fail(s.error());
    return Fama(*s);
}

}  // namespace tavelo
