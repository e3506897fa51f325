#include "tavelo/moving_averages/mcginley_dynamic.hpp"

#include <cmath>

namespace tavelo {

Result<McGinleyDynamic> McGinleyDynamic::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return McGinleyDynamic(period);
}

namespace {

// One step of the seeded line md for a finite x; k = 0.6 n.
inline double mcginley_step(double md, double x, double k) {
    if (x > 0.0 && md > 0.0) {
        const double r = x / md;
        const double divisor = ((r * r) * (r * r)) * k;
        const double next = md + (x - md) / divisor;
        // A large fall can carry the step past zero (to minus infinity when the
        // ratio's fourth power underflows), where the line would never move
        // again: such a step lands on the price instead. A step that overflows
        // upwards leaves the line as it is.
        if (!(next > 0.0)) return x;
        if (std::isfinite(next)) return next;
    }
    return md;
}

}  // namespace

OptDouble McGinleyDynamic::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!value_) {
        seed_sum_ = seed_sum_ + x;
        seed_count_ += 1;
        if (seed_count_ < period_) return std::nullopt;
        value_ = seed_sum_ / static_cast<double>(period_);
        return value_;
    }
    value_ = mcginley_step(*value_, x, static_cast<double>(period_) * 0.6);
    return value_;
}

void McGinleyDynamic::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    std::size_t i = 0;
    for (; i < len && !value_; ++i) {
        const auto v = update(x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i == len) return;
    const double k = static_cast<double>(period_) * 0.6;
    double md = *value_;
    for (; i < len; ++i) {
        const double xi = x[i];
        if (!finite(xi)) {
            out[i] = MISSING;
            continue;
        }
        md = mcginley_step(md, xi, k);
        out[i] = md;
    }
    value_ = md;
}

}  // namespace tavelo
