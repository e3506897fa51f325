#include "tavelo/moving_averages/mcginley_dynamic.hpp"

#include <cmath>

namespace tavelo {

Result<McGinleyDynamic> McGinleyDynamic::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return McGinleyDynamic(period);
}

std::optional<double> McGinleyDynamic::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!value_) {
        seed_sum_ = seed_sum_ + x;
        seed_count_ += 1;
        if (seed_count_ < period_) return std::nullopt;
        value_ = seed_sum_ / static_cast<double>(period_);
        return value_;
    }
    const double md = *value_;
    if (x > 0.0 && md > 0.0) {
        const double r = x / md;
        const double divisor = ((r * r) * (r * r)) * (static_cast<double>(period_) * 0.6);
        const double next = md + (x - md) / divisor;
        // A large fall can carry the step past zero (to minus infinity when the
        // ratio's fourth power underflows), where the line would never move
        // again: such a step lands on the price instead. A step that overflows
        // upwards leaves the line as it is.
        if (!(next > 0.0)) value_ = x;
        else if (std::isfinite(next)) value_ = next;
    }
    return value_;
}

}  // namespace tavelo
