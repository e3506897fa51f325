#include "tavelo/moving_averages/alma.hpp"

#include <cmath>

namespace tavelo {

Result<Alma> Alma::create(std::uint64_t period, double offset, double sigma) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (!(std::isfinite(offset) && offset >= 0.0 && offset <= 1.0))
        return fail(CoreError::invalid_period("ALMA offset must be a finite value in [0, 1]"));
    if (!(std::isfinite(sigma) && sigma > 0.0))
        return fail(CoreError::invalid_period("ALMA sigma must be a finite positive value"));

    const double n = static_cast<double>(period);
    const double m = (n - 1.0) * offset;
    const double s = n / sigma;
    const double d = (s + s) * s;
    std::vector<double> w(period);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < period; ++i) {
        const double di = static_cast<double>(i);
        w[i] = std::exp((-(di - m)) * (di - m) / d);
        sum = sum + w[i];
    }
    // A very large sigma makes the curve so narrow that every weight underflows
    // (or 0/0 appears at the centre): such weights cannot be normalised.
    if (!(std::isfinite(sum) && sum != 0.0))
        return fail(CoreError::invalid_period(
            "ALMA sigma must be small enough for the weights to be normalised"));
    for (double& v : w) v = v / sum;
    return Alma(std::move(w), period, offset, sigma);
}

std::optional<double> Alma::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    double acc = 0.0;
    std::size_t i = 0;
    window_.for_each([&](double v) {
        acc = acc + weights_[i] * v;
        ++i;
    });
    value_ = acc;
    return acc;
}

}  // namespace tavelo
