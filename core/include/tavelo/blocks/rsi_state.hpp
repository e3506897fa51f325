// One Wilder RSI line: the state record, its step and its two batch routines.
//
// Embedded by RSI and the oscillators built on it (ConnorsRSI, StochRSI,
// FisherRSI, QQE, DerivativeOscillator), by the pairs family and by the
// vectorised RSI kernel, which runs the warm-up prefix with rsi_batch_fresh and
// falls back to rsi_batch_exact.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct RsiState {
    OptDouble value;      // the last value produced
    std::vector<double> seed_gains;   // gains of the first n changes, input order
    std::vector<double> seed_losses;  // losses of the first n changes, input order
    std::uint64_t period = 0;         // n
    double period_minus_one = 0.0;    // n - 1, converted once
    double inv_period = 0.0;          // 1 / n, divided once
    double prev = 0.0;                // the last finite input
    double avg_gain = 0.0;
    double avg_loss = 0.0;
    bool has_prev = false;
    bool seeded = false;

    // Nothing held yet: the condition of the fresh batch paths.
    bool fresh() const { return !has_prev && !seeded && seed_gains.empty(); }
    // Back to the state rsi_new gave; the seed lists keep their storage.
    void reset();
};

// Builds a line of period n: PeriodZero for 0, InvalidPeriod above MAX_PERIOD.
Result<RsiState> rsi_new(std::uint64_t n);

// One finite input: none while warming up; a non-finite x changes nothing.
OptDouble rsi_update(RsiState& s, double x);

// The whole column, bit for bit what the same run of rsi_update calls gives.
void rsi_batch_exact(RsiState& s, std::span<const double> x, std::span<double> out);

// What the warm-up prefix of a fresh batch leaves: the last input used and the
// two seeded averages.
struct RsiPrefix {
    double prev;
    double avg_gain;
    double avg_loss;
};

// Warm-up prefix of a batch on a fresh state with more than n inputs: writes
// outputs 0..n and fills the seed lists; sets neither prev, has_prev, seeded
// nor value (the caller finishes the run and stores them).
RsiPrefix rsi_batch_fresh(RsiState& s, std::span<const double> x, std::span<double> out);

// Positive part of a change; never -0.0.
inline double gain_of(double d) { return d > 0.0 ? d : 0.0; }
// Magnitude of the negative part of a change; never -0.0.
inline double loss_of(double d) { return d < -d ? -d : 0.0; }

// The value of a pair of averages: exactly 50 when both are 0.
inline double rsi_value(double avg_gain, double avg_loss) {
    const double sum = avg_gain + avg_loss;
    if (sum == 0.0) return 50.0;
    return (avg_gain * 100.0) / sum;
}

}  // namespace tavelo
