/*
 * Smooths a series with a weight that adapts to how the window's range compares with the ranges of
 * its two halves. A steady trend gets a weight near 1 and follows the input, while back-and-forth
 * movement gets a weight near 0.01 and hardly moves. Non-finite inputs are skipped and leave the
 * state alone.
 */
#include "tavelo/moving_averages/frama.hpp"

#include <cmath>
#include <limits>

namespace tavelo {

Result<Frama> Frama::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (period == 1) return fail(CoreError::invalid_period("FRAMA period must be at least 2"));
    // update divides both half ranges by the same half_, so the halves must be equal in length.
    if (period % 2 != 0) return fail(CoreError::invalid_period("FRAMA period must be even"));
    return Frama(period);
}

OptDouble Frama::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;

    constexpr double inf = std::numeric_limits<double>::infinity();
    double hi1 = -inf, lo1 = inf, hi2 = -inf, lo2 = inf, hi = -inf, lo = inf;
    std::uint64_t i = 0;
    window_.for_each([&](double w) {
        if (i < half_) {
            if (w > hi1) hi1 = w;
            if (w < lo1) lo1 = w;
        } else {
            if (w > hi2) hi2 = w;
            if (w < lo2) lo2 = w;
        }
        if (w > hi) hi = w;
        if (w < lo) lo = w;
        ++i;
    });
    const double dh = static_cast<double>(half_);
    const double n1 = (hi1 - lo1) / dh;
    const double n2 = (hi2 - lo2) / dh;
    const double n3 = (hi - lo) / static_cast<double>(period_);

    // A flat half or window keeps this smallest weight, as its logarithm may not be finite.
    double factor = 0.01;
    if (n3 > 0.0 && n1 > 0.0 && n2 > 0.0) {
        // Window 1, 2, 3, 4 has n1 = n2 = 0.5 and n3 = 0.75, so d is about 0.415 and the factor is
        // capped at 1.
        const double d = (std::log(n1 + n2) - std::log(n3)) / 0.6931471805599453;
        factor = std::exp((d - 1.0) * (-4.6));
        // Floor first, then cap; a NaN factor (ranges that overflowed) falls to the floor.
        if (!(factor >= 0.01)) factor = 0.01;
        if (factor > 1.0) factor = 1.0;
    }
    const double prev = value_ ? *value_ : x;
    const double v = (1.0 - factor) * prev + x * factor;
    value_ = v;
    return v;
}

void Frama::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
