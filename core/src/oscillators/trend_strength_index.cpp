/*
 * Fits a straight line to the last `period` finite inputs against their positions and answers r
 * squared with the sign of the slope. Every sum is taken afresh from the window on each update, so
 * rounding does not build up between bars.
 */
#include "tavelo/oscillators/trend_strength_index.hpp"

#include <cmath>

namespace tavelo {

Result<TrendStrengthIndex> TrendStrengthIndex::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    // A single position has no spread, so b in update would be 0.
    if (period == 1) {
        return fail(CoreError::invalid_period("period must be >= 2 for a regression"));
    }
    return TrendStrengthIndex(period);
}

OptDouble TrendStrengthIndex::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    const double n = static_cast<double>(period_);
    double sum = 0.0;
    window_.for_each([&](double v) { sum += v; });
    const double m = sum / n;
    double si = 0.0, sii = 0.0, sd = 0.0, sid = 0.0, sdd = 0.0;
    double i = 0.0;
    window_.for_each([&](double v) {
        const double d = v - m;
        si += i;
        sii += i * i;
        sd += d;
        sid += i * d;
        sdd += d * d;
        i += 1.0;
    });
    const double a = std::fma(n, sdd, sd * (-sd));
    // A flat window would divide by zero, so it answers 0. Inputs 1, 2, 3 give a = b = c = 6,
    // hence 1.
    if (a <= 0.0) return 0.0;
    const double b = std::fma(n, sii, (-si) * si);
    const double c = std::fma(n, sid, (-sd) * si);
    const double r2 = (c * c) / (a * b);
    return c >= 0.0 ? r2 : -r2;
}

void TrendStrengthIndex::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
