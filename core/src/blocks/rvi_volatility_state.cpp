/*
 * Splits a rolling standard deviation into up and down parts by the direction of each input,
 * smooths both, and reports the up share as a percentage. Each finite input passes through the
 * window, then the seed lists, then the smoothed averages; the batch form drives the same step.
 */
#include "tavelo/blocks/rvi_volatility_state.hpp"

#include <cmath>

#include "tavelo/blocks/bollinger_state.hpp"

namespace tavelo {

Result<RviVolatilityState> rvi_volatility_new(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    // With period 1 the first input would fill the window, and the update would read prev_input
    // before it was set.
    if (period == 1) return fail(CoreError::invalid_period("RVI period must be >= 2"));
    return RviVolatilityState(period);
}

OptDouble rvi_volatility_update(RviVolatilityState& s, double x) {
    // Returns before touching the state, so the next finite input is compared with the last finite
    // one.
    if (!finite(x)) return std::nullopt;
    recentered_push<2>(s.sums, s.window, x);
    if (!s.window.full()) {
        s.prev_input = x;
        return std::nullopt;
    }
    const double n = static_cast<double>(s.period);
    const double m = *s.prev_input;
    s.prev_input = x;
    const double sd = bollinger_stddev(s.sums, n);
    // An unchanged input adds zero to both sides.
    const double up = x > m ? sd : 0.0;
    const double down = x < m ? sd : 0.0;
    if (s.up_avg && s.down_avg) {
        // Weights the old average by n - 1: with n = 10, an average of 2 and an up of 3 give 2.1.
        s.up_avg = std::fma(*s.up_avg, n - 1.0, up) / n;
        s.down_avg = std::fma(*s.down_avg, n - 1.0, down) / n;
    } else {
        s.up_seeds.push_back(up);
        s.down_seeds.push_back(down);
        // Seeding starts once the window is full, so from a new state the first value comes at
        // finite input 2n - 1, the third for n = 2.
        if (s.up_seeds.size() < s.period) return std::nullopt;
        double su = 0.0, sd_sum = 0.0;
        for (double v : s.up_seeds) su += v;
        for (double v : s.down_seeds) sd_sum += v;
        s.up_avg = su / n;
        s.down_avg = sd_sum / n;
    }
    const double u = *s.up_avg;
    const double d = *s.down_avg;
    // Two zero averages give the neutral 50 instead of 0 / 0; u = 3 and d = 1 give 75.
    const double value = (d + u) == 0.0 ? 50.0 : (u * 100.0) / (d + u);
    s.last = value;
    return value;
}

namespace {

// The step as an indicator, for the default batch driver.
struct RviVolatilityStep {
    // Held by reference, so the caller's state carries on after the batch.
    RviVolatilityState& s;
    OptDouble update(double x) { return rvi_volatility_update(s, x); }
};

}  // namespace

void rvi_volatility_batch(RviVolatilityState& s, std::span<const double> x,
                          std::span<double> out) {
    RviVolatilityStep step{s};
    batch_driver(step, x, out);
}

}  // namespace tavelo
