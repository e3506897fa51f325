/*
 * Averages the latest finite inputs under sine weights computed once at creation; update skips
 * non-finite input without touching the window and answers once it is full.
 */
#include "tavelo/moving_averages/swma.hpp"

#include <cmath>

namespace tavelo {

Result<Swma> Swma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    constexpr double pi = 3.141592653589793;
    const double denom = static_cast<double>(period) + 1.0;
    std::vector<double> w(period);
    double sum = -0.0;
    for (std::uint64_t i = 0; i < period; ++i) {
        // The angles stay strictly between 0 and pi, so no weight is zero: period 3 gives about
        // 0.707, 1 and 0.707, summing to 2.414.
        w[i] = std::sin((static_cast<double>(i + 1) * pi) / denom);
        sum = sum + w[i];
    }
    return Swma(std::move(w), period, sum);
}

OptDouble Swma::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    double acc = -0.0;
    std::size_t i = 0;
    window_.for_each([&](double v) {
        acc = v * weights_[i] + acc;
        ++i;
    });
    return acc / weight_sum_;
}

void Swma::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
