/*
 * Turns a stream of prices into oscillator and trendline readings, one input at a time. Each
 * create validates its arguments before it builds the object, and each step shifts its stored
 * history in place, so inputs must arrive in time order. A step that returns nothing has still
 * recorded its input. The centre of gravity also has a column path that reads the input array
 * directly and afterwards rebuilds the state step would have left.
 */
#include "tavelo/cycles/oscillators.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tavelo/blocks/finite_runs.hpp"

namespace tavelo {

Result<FisherTransform> FisherTransform::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return FisherTransform(period);
}

OptDouble FisherTransform::step(double x) {
    push_finite(window_, x);
    if (!window_.full()) return std::nullopt;
    const double n = range_position(x, window_range(window_));
    // The new position is blended with the stored one by weights that sum to 1: position 1.0 with
    // pos_ at 0.5 gives 0.33 + 0.335 = 0.665.
    double v = std::fma(n, 0.33, 0.67 * pos_);
    // The clamp keeps the logarithm finite, since v = 1 would divide by zero and v = -1 would take
    // log(0). At 0.999 the log term is 0.5 * ln(1999), about 3.8. The clamped value is what pos_
    // carries to the next input.
    if (v < -0.999) v = -0.999;
    if (v > 0.999) v = 0.999;
    pos_ = v;
    // Half of the previous output is fed back, so it must be read before last_ is overwritten. If
    // v stays at its upper bound, the output climbs towards twice 3.8, about 7.6.
    const double feedback = last_ ? 0.5 * *last_ : 0.0;
    const double out = std::fma(std::log((1.0 + v) / (1.0 - v)), 0.5, feedback);
    last_ = out;
    return out;
}

Result<InverseFisherTransform> InverseFisherTransform::create(double scale) {
    if (!(std::isfinite(scale) && scale > 0.0))
        return fail(CoreError::invalid_period("scale must be a positive finite number"));
    return InverseFisherTransform(scale);
}

Result<CenterOfGravity> CenterOfGravity::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return CenterOfGravity(period);
}

OptDouble CenterOfGravity::step(double x) {
    push_finite(window_, x);
    // The run counts inputs from before the window fills too, so the equal-window test below
    // already works on the first full window.
    run_.push(x);
    if (!window_.full()) return std::nullopt;
    double num = 0.0, den = 0.0;
    const std::size_t n = window_.size();
    // The newest value has weight 1 and the oldest weight n. For 1, 2, 3 in time order, num = 3 +
    // 4 + 3 = 10 and den = 6, so the result is 2 - 10/6, about 0.33: positive when the larger
    // values are recent.
    for (std::size_t k = 1; k <= n; ++k) {
        const double w = window_[n - k];  // newest first
        num = num + static_cast<double>(k) * w;
        den = den + w;
    }
    double out = 0.0;
    // A sum near zero cannot be divided by, and a window of equal values is centred exactly, so
    // both answer 0.0. Without the run test, equal values could leave a rounding residue.
    if (std::fabs(den) > 2.220446049250313e-16 && !run_.covers(period_))
        out = (static_cast<double>(period_) + 1.0) * 0.5 - num / den;
    last_ = out;
    return out;
}

namespace {

// The centre of gravity of the windows x[j - n + 1 .. j] for j in [a, b), each
// summed newest first from 0.0 as step sums its window: eight windows side by
// side in two-lane vectors, the last few one at a time.
void cog_from_column(const double* x, double* out, std::size_t a, std::size_t b, std::size_t n,
                     double middle) {
    using detail::f64x2;
    const auto value = [middle](auto num, auto den) {
        return std::fabs(den) > 2.220446049250313e-16 ? middle - num / den : 0.0;
    };
    std::size_t j = a;
    // Unsigned subtraction, so a must not exceed b. Each window also reaches back n - 1 places, so
    // a must be at least n - 1.
    for (; b - j >= 8; j += 8) {
        f64x2 num[4] = {}, den[4] = {};
        for (std::size_t k = 1; k <= n; ++k) {
            // p points at the value k - 1 places before the end of the first window; the eight
            // consecutive doubles from there serve the eight windows. They need not be aligned for
            // a vector, hence the memcpy.
            const double* p = x + j - (k - 1);
            const double kd = static_cast<double>(k);
            #pragma GCC unroll 4
            for (std::size_t q = 0; q < 4; ++q) {
                f64x2 w;
                std::memcpy(&w, p + 2 * q, sizeof w);
                num[q] = num[q] + kd * w;
                den[q] = den[q] + w;
            }
        }
        for (std::size_t q = 0; q < 4; ++q)
            for (std::size_t lane = 0; lane < 2; ++lane)
                out[j + 2 * q + lane] = value(num[q][lane], den[q][lane]);
    }
    for (; j < b; ++j) {
        double num = 0.0, den = 0.0;
        for (std::size_t k = 1; k <= n; ++k) {
            const double w = x[j - (k - 1)];
            num = num + static_cast<double>(k) * w;
            den = den + w;
        }
        out[j] = value(num, den);
    }
}

}  // namespace

void CenterOfGravity::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const double* const xp = x.data();
    double* const o = out.data();
    const std::size_t n = period_;
    const double middle = (static_cast<double>(period_) + 1.0) * 0.5;
    finite_run_tails(
        x, out, n - 1,
        [&](std::size_t j) {
            const auto v = step(xp[j]);
            o[j] = v ? *v : MISSING;
        },
        [&](std::size_t j, std::size_t end) {
            // This pass reads xp and touches neither window_ nor last_, so the closing callback
            // has to restore both.
            cog_from_column(xp, o, j, end, n, middle);
            // A window of equal values answers 0.0 (covers(n) after step's push);
            // the run then follows the inputs as step's pushes leave it.
            if (n == 1)
                std::fill(o + j, o + end, 0.0);
            else
                fill_equal_windows(xp, o, j, end, n, 0.0);
            if (end > j) run_.push_all(xp + j, end - j);
        },
        [&](std::size_t end) {
            // Reloads the n inputs before end, oldest first, so that a following step continues as
            // if each input had been pushed singly.
            window_.clear();
            for (std::size_t k = end - n; k < end; ++k) window_.push_back(xp[k]);
            last_ = o[end - 1];
        });
}

Result<CyberneticCycle> CyberneticCycle::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return CyberneticCycle(period);
}

OptDouble CyberneticCycle::step(double x) {
    x3_ = x2_;
    x2_ = x1_;
    x1_ = x_;
    x_ = x;
    double s_new = x;
    // The weights 1, 2, 2, 1 add up to 6, so a constant price passes unchanged. Until three
    // earlier prices exist, the raw price stands in.
    if (x1_ && x2_ && x3_) s_new = (((x + 2.0 * *x1_) + 2.0 * *x2_) + *x3_) / 6.0;
    s2_ = s1_;
    s1_ = s_;
    s_ = s_new;
    double cyc;
    // The recursion needs two earlier smoothed prices and two earlier cycles. Before that, a plain
    // second difference is used, with missing prices replaced by x: a first input gives 0, and 10
    // then 12 gives (12 - 20 + 12) / 4 = 1.
    if (s1_ && s2_ && c_ && c1_) {
        const double a = 1.0 - alpha_;
        const double b = 1.0 - 0.5 * alpha_;
        cyc = (((s_new - 2.0 * *s1_) + *s2_) * (b * b) + *c_ * (2.0 * a)) - (a * a) * *c1_;
    } else {
        const double p1 = x1_ ? *x1_ : x;
        const double p2 = x2_ ? *x2_ : x;
        cyc = ((x - 2.0 * p1) + p2) * 0.25;
    }
    c1_ = c_;
    c_ = cyc;
    last_ = cyc;
    return cyc;
}

Result<InstantaneousTrendline> InstantaneousTrendline::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return InstantaneousTrendline(period);
}

OptDouble InstantaneousTrendline::step(double p) {
    ++count_;
    x2_ = x1_;
    x1_ = x_;
    x_ = p;
    double tr;
    // Six earlier calls have filled t_, t1_, x1_ and x2_ by now, which is why they are read
    // unchecked.
    if (count_ > 6) {
        const double al = alpha_;
        const double a = 1.0 - al;
        const double k0 = (al * al) * (-0.25) + al;
        const double k1 = (0.5 * al) * al;
        const double k2 = ((-0.75) * al) * al + al;
        // The price weights sum to alpha squared and the feedback weights to 1 - alpha squared, so
        // a constant price is held. With alpha 0.5: 0.4375 + 0.125 - 0.3125 = 0.25, and 1.0 - 0.25
        // = 0.75.
        const double u = (*x1_ * k1 + p * k0) - *x2_ * k2;
        tr = ((a + a) * *t_ + u) - (a * a) * *t1_;
    } else {
        const double q1 = x1_ ? *x1_ : p;
        const double q2 = x2_ ? *x2_ : p;
        tr = ((p + (q1 + q1)) + q2) * 0.25;
    }
    t1_ = t_;
    t_ = tr;
    last_ = tr;
    return tr;
}

Result<EhlersStochastic> EhlersStochastic::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return EhlersStochastic(period);
}

OptDouble EhlersStochastic::step(double x) {
    const auto f = roof_.step(x);
    if (!f) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(*f);
    if (!window_.full()) return std::nullopt;
    const double n = range_position(*f, window_range(window_));
    const double out = prev_pos_ ? safe_midpoint(*prev_pos_, n) : n;
    // The raw position is kept, not the averaged output, so smoothing spans just two bars:
    // positions 0.2, 0.6, 1.0 give 0.2, 0.4, 0.8.
    prev_pos_ = n;
    last_ = out;
    return out;
}

}  // namespace tavelo
