// The triangular average: a simple average of a simple average. Windows
// n - n/2 (inputs) and n/2 + 1 (values of the first) add up to n + 1, so the
// first value comes on the n-th finite input with triangular weights.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct TrimaState {
    SmaState first_sma;    // window n - n/2, fed with the inputs
    SmaState second_sma;   // window n/2 + 1, fed with the values of first_sma
    std::uint64_t period = 1;  // n

    bool fresh() const { return first_sma.fresh() && second_sma.fresh(); }
    bool ready() const { return second_sma.full(); }
    void reset() {
        first_sma.reset();
        second_sma.reset();
    }
};

// Validates n (0 is PeriodZero, above MAX_PERIOD InvalidPeriod) and builds a
// fresh state with both windows zero-filled.
Result<TrimaState> trima_new(std::uint64_t n);

// One input through both averages; none while warming up and for a non-finite
// x, which changes nothing.
inline OptDouble trima_update(TrimaState& s, double x) {
    const auto first = sma_update(s.first_sma, x);
    if (!first) return std::nullopt;
    return sma_update(s.second_sma, *first);
}

// Whole-series run: out[i] is trima_update's answer for x[i], or NaN; bit for
// bit the outputs and final state of trima_update fed one input at a time.
void trima_batch_exact(TrimaState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
