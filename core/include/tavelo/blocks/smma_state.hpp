// The smoothed (Wilder) average: seeded by the plain mean of the first n
// finite inputs, then value = (x + (n - 1) x value) / n per input.
//
// Near the top of the range the sum and the product can overflow although the
// average of finite inputs is finite; there (and only there) the step takes the
// rescaled form, which cannot overflow, so the average never turns infinite and
// stays so for ever. Every answer the plain formulas give finite keeps its bits.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct SmmaState {
    OptDouble value;   // the current average; absent until seeded
    std::uint64_t seed_count = 0;  // seed inputs taken, 0..n
    std::uint64_t period = 1;      // n, validated by the caller (1..MAX_PERIOD)
    double seed_sum = 0.0;         // running sum of the seed inputs (their sum / n once scaled)
    bool seed_scaled = false;      // the sum overflowed: seed_sum holds the sum of x / n

    // n must already be validated (1..MAX_PERIOD).
    explicit SmmaState(std::uint64_t n = 1) : period(n) {}

    bool fresh() const { return seed_count == 0 && !value; }
    void reset() {
        value.reset();
        seed_count = 0;
        seed_sum = 0.0;
        seed_scaled = false;
    }
};

// v held between lo and hi (lo <= hi, both finite; v is not NaN).
inline double smma_held(double v, double lo, double hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

// The step where (x + n1 * value) / n overflowed from finite operands:
// value * (n1 / n) + x / n, held between value and x. Both terms are finite
// (n1 / n rounds to at most 1), so the sum is finite or infinite, never NaN,
// and the hold brings it back to the operands' range, where the true average lies.
inline double smma_rescaled_step(double value, double x, double n, double n1) {
    const double v = value * (n1 / n) + x / n;
    return value < x ? smma_held(v, value, x) : smma_held(v, x, value);
}

// The seeded step for finite value and x, n1 = n - 1: always finite.
inline double smma_step(double value, double x, double n, double n1) {
    const double v = (x + n1 * value) / n;
    if (finite(v)) [[likely]]
        return v;
    return smma_rescaled_step(value, x, n, n1);
}

// One input through the average; none while seeding and for a non-finite x,
// which changes nothing.
inline OptDouble smma_update(SmmaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const double n = static_cast<double>(s.period);
    if (s.value) {
        s.value = smma_step(*s.value, x, n, n - 1.0);
        return s.value;
    }
    constexpr double top = std::numeric_limits<double>::max();
    if (s.seed_scaled) {
        // Partial sums of x / n over at most n inputs lie within the range;
        // the hold only takes back rounding.
        s.seed_sum = smma_held(x / n + s.seed_sum, -top, top);
    } else {
        const double sum = x + s.seed_sum;
        if (finite(sum)) [[likely]] {
            s.seed_sum = sum;
        } else {
            // Overflowed from finite operands (so n >= 2): go on with the sum
            // of x / n, which the first n inputs cannot take out of the range.
            s.seed_sum = smma_held(s.seed_sum / n + x / n, -top, top);
            s.seed_scaled = true;
        }
    }
    s.seed_count += 1;
    if (s.seed_count == s.period) {
        s.value = s.seed_scaled ? s.seed_sum : s.seed_sum / n;
        return s.value;
    }
    return std::nullopt;
}

// Whole-series run: out[i] is smma_update's answer for x[i], or NaN; bit for
// bit the outputs and final state of smma_update fed one input at a time.
void smma_batch_exact(SmmaState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
