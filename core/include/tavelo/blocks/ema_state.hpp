// One exponential-average stage: smoothing factor 2 / (n + 1), seeded by the
// plain mean of its first n finite inputs, then one fused multiply-add per input.
//
// The stage is embedded by value in every class that runs an exponential
// average (DEMA, TEMA, T3, GD, ZLEMA, EHMA, the MACD family, several
// oscillators ...) and advanced with ema_stage_update.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct EmaState {
    std::uint64_t period = 1;      // n, validated by the caller (1..MAX_PERIOD)
    double alpha = 1.0;            // 2.0 / (n + 1.0), fixed when built
    double one_minus_alpha = 0.0;  // 1.0 - alpha, fixed when built (not 1 - 2/(n+1) rounded once)
    double value = 0.0;            // the current average, meaningful once seeded
    double seed_sum = -0.0;        // sum of the seed inputs; -0.0 so it is exactly their plain sum
    std::uint64_t seed_count = 0;  // seed inputs taken, 0..n
    bool seeded = false;           // the seed mean has been taken

    // n must already be validated (1..MAX_PERIOD).
    explicit EmaState(std::uint64_t n = 1)
        : period(n),
          alpha(2.0 / (static_cast<double>(n) + 1.0)),
          one_minus_alpha(1.0 - alpha) {}

    bool fresh() const { return !seeded && seed_count == 0; }
    void reset() {
        value = 0.0;
        seed_sum = -0.0;
        seed_count = 0;
        seeded = false;
    }
    // The average once seeded, else none.
    OptDouble current() const {
        if (!seeded) return std::nullopt;
        return value;
    }
};

// One input through the stage. A NaN or infinite x answers none and changes
// nothing. The stage never tests its own result: an overflowed average stays
// non-finite, and the classes that chain stages decide what to do with it.
inline OptDouble ema_stage_update(EmaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    if (s.seeded) {
        s.value = std::fma(s.alpha, x, s.one_minus_alpha * s.value);
        return s.value;
    }
    s.seed_sum = s.seed_sum + x;
    s.seed_count += 1;
    if (s.seed_count == s.period) {
        s.value = s.seed_sum / static_cast<double>(s.period);
        s.seeded = true;
        return s.value;
    }
    return std::nullopt;
}

// Whole-series run of the stage: out[i] is the step's answer for x[i], or NaN.
// Bit for bit the outputs and final state of ema_stage_update fed one at a time.
void ema_batch_exact(EmaState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
