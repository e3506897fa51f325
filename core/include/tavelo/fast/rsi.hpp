// The vectorised RSI kernel, and the processor-level bodies of the exact
// RSI batch's steady loop.
#pragma once

#include <cstddef>
#include <span>

#include "tavelo/blocks/rsi_state.hpp"

namespace tavelo {

// Behind RSI.batch_fast. On a fresh state with more inputs than the period and
// every |x| <= FAST_ABS_LIMIT: the warm-up prefix of the exact batch, then the
// two Wilder averages as a block-wise linear recurrence (weight 1/n, decay
// (n - 1) x (1/n), no fused multiply-add), values equal to the exact batch up
// to and including index n and to rounding after it. Otherwise the exact batch.
void rsi_batch_fast(RsiState& s, std::span<const double> x, std::span<double> out);

// The running part of a fresh exact batch, shared with rsi_batch_exact.
struct RsiCarry {
    double prev;      // the last input taken
    double avg_gain;
    double avg_loss;
};

// The steady loop of the exact batch, for the processor levels above the
// portable one: for i = begin .. end - 1 the Wilder step with the processor's
// fused multiply-add (correctly rounded, so the same bits as the portable
// loop's std::fma), the value written to out[i], every input checked as it
// goes. True, with the carry updated, when every input was finite; false when
// one was not: the carry is then untouched and out[begin .. end) is to be
// written anew.
bool rsi_exact_steady_fma(const double* x, double* out, std::size_t begin, std::size_t end,
                          RsiCarry& c, double period_minus_one, double inv_period);

}  // namespace tavelo
