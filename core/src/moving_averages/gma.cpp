#include "tavelo/moving_averages/gma.hpp"

#include <cmath>

namespace tavelo {

Result<Gma> Gma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Gma(period);
}

OptDouble Gma::update(double x) {
    // Only finite values above zero have a logarithm (subnormals included).
    if (!(finite(x) && x > 0.0)) return std::nullopt;
    if (window_.full()) {
        const double old = window_.front();
        window_.pop_front();
        log_sum_.remove(old);
    }
    const double l = std::log(x);
    window_.push_back(l);
    log_sum_.add(l);  // sum + l: the same bits as l + sum
    // Once the new logarithm is in: a window of ones (all logarithms zero) sums
    // to exactly 0.0; otherwise the sum keeps its plain subtract-then-add
    // arithmetic. (Logarithms of finite positive values are finite.)
    log_sum_.settle([&] { return ring_sum(window_); });
    since_resum_ += 1;
    if (since_resum_ >= period_) {
        log_sum_.sum = ring_sum(window_);
        since_resum_ = 0;
    }
    if (!window_.full()) return std::nullopt;
    return std::exp(log_sum_.sum / static_cast<double>(period_));
}

void Gma::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
