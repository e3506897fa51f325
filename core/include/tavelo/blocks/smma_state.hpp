// The smoothed (Wilder) average: seeded by the plain mean of the first n
// finite inputs, then value = (x + (n - 1) x value) / n per input.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct SmmaState {
    OptDouble value;   // the current average; absent until seeded
    std::uint64_t seed_count = 0;  // seed inputs taken, 0..n
    std::uint64_t period = 1;      // n, validated by the caller (1..MAX_PERIOD)
    double seed_sum = 0.0;         // running sum of the seed inputs

    // n must already be validated (1..MAX_PERIOD).
    explicit SmmaState(std::uint64_t n = 1) : period(n) {}

    bool fresh() const { return seed_count == 0 && !value; }
    void reset() {
        value.reset();
        seed_count = 0;
        seed_sum = 0.0;
    }
};

// One input through the average; none while seeding and for a non-finite x,
// which changes nothing.
inline OptDouble smma_update(SmmaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const double n = static_cast<double>(s.period);
    if (s.value) {
        s.value = (x + (n - 1.0) * *s.value) / n;
        return s.value;
    }
    s.seed_sum = x + s.seed_sum;
    s.seed_count += 1;
    if (s.seed_count == s.period) {
        s.value = s.seed_sum / n;
        return s.value;
    }
    return std::nullopt;
}

// Whole-series run: out[i] is smma_update's answer for x[i], or NaN; bit for
// bit the outputs and final state of smma_update fed one input at a time.
void smma_batch_exact(SmmaState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
