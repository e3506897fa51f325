// The relative-volatility step: the population standard deviation of the last
// n inputs (the Bollinger step's shifted sums) is credited to an up series when
// the input rose and to a down series when it fell; both are smoothed by
// Wilder's rule (seeded by the plain mean of their first n values) and the
// value is the up share in percent, exactly 50 when both averages are 0.
//
// Owned by RVIVolatility and by the momentum oscillators built on it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct RviVolatilityState {
    std::uint64_t period;               // n >= 2, also the smoothing length
    OptDouble prev_input;   // the last finite input
    FixedRing<double> window;           // the last n inputs, oldest first
    RecenteredSums sums;                // shift, S1, S2 and the re-centring count
    std::vector<double> up_seeds;       // the first n up values after the window filled
    std::vector<double> down_seeds;     // ... and down values
    OptDouble up_avg;       // U, once seeded
    OptDouble down_avg;     // D, once seeded
    OptDouble last;         // the latest index value

    void reset() {
        prev_input.reset();
        window.clear();
        sums.reset();
        up_seeds.clear();
        down_seeds.clear();
        up_avg.reset();
        down_avg.reset();
        last.reset();
    }

private:
    friend Result<RviVolatilityState> rvi_volatility_new(std::uint64_t period);
    explicit RviVolatilityState(std::uint64_t n) : period(n), window(n) {
        up_seeds.reserve(n);
        down_seeds.reserve(n);
    }
};

// PeriodZero for 0, InvalidPeriod above MAX_PERIOD and for 1 ("RVI period must
// be >= 2"); otherwise the empty state with its three buffers allocated.
Result<RviVolatilityState> rvi_volatility_new(std::uint64_t period);

// One input: the index value, or none while warming up and for a non-finite x
// (which changes nothing). The first value comes with input 2n - 1.
OptDouble rvi_volatility_update(RviVolatilityState& s, double x);

// out[i] = rvi_volatility_update(s, x[i]) or NaN, in order, with the step
// inlined into the loop: the exact batch of the owners.
void rvi_volatility_batch(RviVolatilityState& s, std::span<const double> x,
                          std::span<double> out);

}  // namespace tavelo
