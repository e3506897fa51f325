// The rolling sample standard deviation of the last n values, kept as shifted
// window sums (RecenteredSums with s1, s2) beside the window itself.
//
// The sample variance of n held values from their sums about K:
// d = S1 / n; var = fma(n, -(d * d), S2) / (n - 1), one fused multiply-add and
// then the division, replaced by 0 unless positive (a NaN gives 0).
// Used by the close-to-close volatilities, the Yang-Zhang estimator and the
// volatility regimes (over returns and over volatilities).
#pragma once

#include <cmath>
#include <cstdint>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_sums.hpp"

namespace tavelo {

inline double sample_variance(const RecenteredSums& s, double n) {
    const double d = s.s1 / n;
    const double var = std::fma(n, -(d * d), s.s2) / (n - 1.0);
    return var > 0.0 ? var : 0.0;
}

struct SampleDeviation {
    FixedRing<double> window;  // the last n values, oldest first
    RecenteredSums sums;       // K, S1, S2 and the re-centring count

    // n must already be validated by the owner (2..MAX_PERIOD).
    explicit SampleDeviation(std::uint64_t n = 2) : window(n) {}

    std::uint64_t length() const { return window.capacity(); }
    bool full() const { return window.full(); }
    // Full, and the sums can answer (not lost).
    bool ready() const { return window.full() && !sums.lost; }
    void reset() {
        window.clear();
        sums.reset();
    }
    // One value in (the oldest leaves once n are held); the sums are re-centred
    // on the window mean after every n values.
    void push(double x) { recentered_push<2>(sums, window, x); }
    // sqrt of the sample variance of a full window.
    double deviation() const {
        return std::sqrt(sample_variance(sums, static_cast<double>(window.capacity())));
    }
};

}  // namespace tavelo
