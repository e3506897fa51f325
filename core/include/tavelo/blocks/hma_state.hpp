// The Hull average: a weighted average over half the period and one over the
// full period give 2 x fast - slow, which a third weighted average over the
// rounded square root of the period smooths.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/wma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Window of the fast stage: n / 2, at least 1.
std::uint64_t hma_half_period(std::uint64_t n);
// Window of the smoothing stage: sqrt(n) rounded to the nearest integer, at least 1.
std::uint64_t hma_sqrt_period(std::uint64_t n);

struct HmaState {
    WmaState half_wma;    // window max(n / 2, 1)
    WmaState full_wma;    // window n
    WmaState sqrt_wma;    // window max(round(sqrt(n)), 1)
    std::uint64_t period = 1;  // n, validated by the caller (1..MAX_PERIOD)

    // n must already be validated (1..MAX_PERIOD); the derived windows are
    // then 1..n as well.
    explicit HmaState(std::uint64_t n = 1)
        : half_wma(hma_half_period(n)),
          full_wma(n),
          sqrt_wma(hma_sqrt_period(n)),
          period(n) {}

    bool empty() const { return half_wma.empty() && full_wma.empty() && sqrt_wma.empty(); }
    bool ready() const { return sqrt_wma.full(); }
    // n + s - 1: the finite input that gives the first value (at most 2n - 1).
    std::uint64_t warmup() const { return period + sqrt_wma.period - 1; }
    void reset() {
        half_wma.reset();
        full_wma.reset();
        sqrt_wma.reset();
    }
};

OptDouble hma_update(HmaState& s, double x);
// Whole-series run: out[i] is the step's answer for x[i], or NaN. Bit for bit
// the outputs and final state of hma_update fed one input at a time.
void hma_batch_exact(HmaState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
