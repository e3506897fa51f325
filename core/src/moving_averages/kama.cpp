#include "tavelo/moving_averages/kama.hpp"

#include <cmath>

#include "tavelo/blocks/window_lanes.hpp"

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

std::optional<double> Kama::update(double x) {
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

// The steps of update with the window unrolled into a linear buffer: the
// inputs and the magnitudes of their changes are written once, and each step
// sums its window's changes afresh, oldest first, from those magnitudes (the
// same operations in the same order as update). Long windows, where that sum
// is the whole cost anyway, keep the ring.
void Kama::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    constexpr std::size_t BUFFER = 4096;
    constexpr std::size_t LONGEST = 1024;
    const std::size_t len = x.size();
    std::size_t i = 0;
    for (; i < len && (!value_ || er_period_ > LONGEST); ++i) {
        const auto v = update(x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i == len) return;
    const std::size_t m = er_period_;  // changes per window
    double v[BUFFER];                  // v[top - m .. top - 1]: the window, oldest first
    double d[BUFFER];                  // d[k] = |v[k] - v[k - 1]|
    for (std::size_t k = 0; k <= m; ++k) v[k] = window_[k];
    d[0] = 0.0;
    for (std::size_t k = 1; k <= m; ++k) d[k] = std::fabs(v[k] - v[k - 1]);
    std::size_t top = m + 1;
    double value = *value_;
    const double fast_sc = fast_sc_;
    const double slow_sc = slow_sc_;
    // Groups of up to eight finite inputs: their changes enter the buffer, the
    // window sums of the group are taken side by side (each in its own order),
    // then the average steps through the group.
    constexpr std::size_t GROUP = 8;
    while (i < len) {
        if (top + GROUP > BUFFER) {
            // Keep the last m values (and their changes) at the front.
            for (std::size_t k = 0; k < m; ++k) {
                v[k] = v[top - m + k];
                d[k] = d[top - m + k];
            }
            top = m;
        }
        std::size_t at[GROUP];
        std::size_t g = 0;
        for (; g < GROUP && i < len; ++i) {
            const double xi = x[i];
            if (!finite(xi)) {
                out[i] = MISSING;
                continue;
            }
            v[top + g] = xi;
            d[top + g] = std::fabs(xi - v[top + g - 1]);
            at[g++] = i;
        }
        double vol[GROUP];
        const double* b = d + top + 1 - m;
        const auto term = [](std::size_t, auto t) { return t; };
        if (g == GROUP) {
            eight_window_sums(b, m, vol, term);
        } else {
            for (std::size_t j = 0; j < g; ++j) vol[j] = window_sum(b + j, m, term);
        }
        for (std::size_t j = 0; j < g; ++j) {
            const double xi = v[top + j];
            const double volatility = vol[j];
            const double oldest = v[top + j - m];
            const double change = std::fabs(xi - oldest);
            const double er = (volatility != 0.0) ? change / volatility : 0.0;
            const double blend = (fast_sc - slow_sc) * er + slow_sc;
            const double sc = blend * blend;
            value = value + sc * (xi - value);
            out[at[j]] = value;
        }
        top += g;
    }
    value_ = value;
    window_.clear();
    for (std::size_t k = top - m - 1; k < top; ++k) window_.push_back(v[k]);
}

}  // namespace tavelo
