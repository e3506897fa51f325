#include "tavelo/moving_averages/adaptive_laguerre.hpp"

#include <cmath>

namespace tavelo {

Result<AdaptiveLaguerre> AdaptiveLaguerre::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return AdaptiveLaguerre(period);
}

void AdaptiveLaguerre::reset() {
    value_.reset();
    errors_.clear();
    l0_ = l1_ = l2_ = l3_ = 0.0;
    alpha_ = 1.0;
    recent_ = {};
    recent_count_ = 0;
}

// The error enters the window, and where the window has a range, alpha
// follows the median of the latest normalised errors.
[[gnu::always_inline]] inline void AdaptiveLaguerre::adapt(double err) {
    if (errors_.full()) errors_.pop_front();
    errors_.push_back(err);

    double hi = -1.7976931348623157e308;
    double lo = 1.7976931348623157e308;
    errors_.for_each([&](double e) {
        if (e > hi) hi = e;
        if (e < lo) lo = e;
    });
    if (hi - lo > 0.0) {
        const double t = (err - lo) / (hi - lo);
        if (recent_count_ == 5) {
            for (int i = 0; i < 4; ++i) recent_[i] = recent_[i + 1];
            recent_[4] = t;
        } else {
            recent_[recent_count_] = t;
            recent_count_ += 1;
        }
        // Median of at most five values: insertion sort of a copy (written with
        // plain comparisons, so a NaN cannot break it).
        std::array<double, 5> s = recent_;
        const std::size_t n = recent_count_;
        for (std::size_t i = 1; i < n; ++i) {
            const double v = s[i];
            std::size_t j = i;
            while (j > 0 && s[j - 1] > v) {
                s[j] = s[j - 1];
                --j;
            }
            s[j] = v;
        }
        alpha_ = (n % 2 == 1) ? s[n / 2] : (s[n / 2 - 1] + s[n / 2]) * 0.5;
    }
}

OptDouble AdaptiveLaguerre::update(double x) {
    if (!finite(x)) return std::nullopt;
    // Where x equals all four stages, every stage stays x whatever alpha is
    // and the output they make is x: the error is 0, and the stages and the
    // output keep their values. Rounded, the output lands a unit in the last
    // place off x at most levels and a step with an alpha other than 0 or 1
    // moves the stages off it; that residue, normalised by a window of other
    // residues, chose alpha by rounding alone. (An output that overflowed is
    // no residue.)
    if (x == l0_ && x == l1_ && x == l2_ && x == l3_ && value_ && finite(*value_)) [[unlikely]] {
        adapt(0.0);
        if (!errors_.full()) return std::nullopt;
        return *value_;
    }
    double err;
    if (value_) {
        err = std::fabs(x - *value_);
    } else {
        l0_ = l1_ = l2_ = l3_ = x;
        err = 0.0;
    }
    adapt(err);

    const double a = 1.0 - alpha_;
    const double l0p = l0_, l1p = l1_, l2p = l2_;
    l0_ = a * l0_ + x * alpha_;
    l1_ = a * l1_ + (l0p - a * l0_);
    l2_ = a * l2_ + (l1p - a * l1_);
    l3_ = a * l3_ + (l2p - a * l2_);
    // Once the filter has overflowed, NaNs of both signs meet in its products
    // and sums (the error's magnitude clears the sign of the one the overflow
    // made), and which of the two such an operation passes on is the
    // compiler's choice of operand order, which differs between the copies of
    // this step that update and batch run. A NaN answer is therefore always
    // the one quiet NaN, the same bits from every copy.
    const double sum = ((l2_ + l2_ + (l1_ + l1_ + l0_)) + l3_) / 6.0;
    const double out = std::isnan(sum) ? MISSING : sum;
    value_ = out;
    if (!errors_.full()) return std::nullopt;
    return out;
}

void AdaptiveLaguerre::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
