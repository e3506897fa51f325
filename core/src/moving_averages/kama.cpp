#include "tavelo/moving_averages/kama.hpp"

#include <cmath>

#include "tavelo/fast/kama_exact.hpp"

namespace tavelo {

Result<Kama> Kama::create(std::uint64_t er_period, std::uint64_t fast, std::uint64_t slow) {
    if (er_period == 0 || fast == 0 || slow == 0) return fail(CoreError::period_zero());
    if (fast >= slow)
        return fail(CoreError::invalid_period("KAMA fast period must be strictly less than slow"));
    // The window holds er_period + 1 inputs and is allocated here: bound it so
    // the allocation stays sane and the capacity cannot wrap.
    if (er_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    // The constants in double precision: fast + 1 as an integer could wrap.
    const double fast_sc = 2.0 / (static_cast<double>(fast) + 1.0);
    const double slow_sc = 2.0 / (static_cast<double>(slow) + 1.0);
    return Kama(er_period, fast_sc, slow_sc);
}

OptDouble Kama::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    // Path length, summed afresh from the oldest pair to the newest.
    double volatility = 0.0;
    double prev = window_[0];
    bool first = true;
    window_.for_each([&](double w) {
        if (first) {
            first = false;
            return;
        }
        volatility = volatility + std::fabs(w - prev);
        prev = w;
    });
    const double oldest = window_[0];
    const double change = std::fabs(x - oldest);
    const double er = (volatility != 0.0) ? change / volatility : 0.0;
    const double blend = (fast_sc_ - slow_sc_) * er + slow_sc_;
    const double sc = blend * blend;
    const double base = value_ ? *value_ : oldest;
    const double v = base + sc * (x - base);
    value_ = v;
    return v;
}

// update's steps until the average is set, then the seeded loop of the
// processor's level (the window unrolled into a linear buffer, each step's
// path length summed afresh, oldest change first, as update sums it). Long
// windows, where that sum is the whole cost anyway, keep the ring.
void Kama::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    constexpr std::size_t LONGEST = 1024;
    const std::size_t len = x.size();
    std::size_t i = 0;
    for (; i < len && (!value_ || er_period_ > LONGEST); ++i) {
        const auto v = update(x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i == len) return;
    const std::size_t m = er_period_;
    double w[LONGEST + 1];  // the window, oldest first
    for (std::size_t k = 0; k <= m; ++k) w[k] = window_[k];
    double value = *value_;
    kama_exact_steady(x.data(), out.data(), i, len, m, w, &value, fast_sc_, slow_sc_);
    value_ = value;
    window_.clear();
    for (std::size_t k = 0; k <= m; ++k) window_.push_back(w[k]);
}

}  // namespace tavelo
