// The vectorised ATR kernel behind ATR.batch_fast.
#pragma once

#include <span>

#include "tavelo/blocks/atr_state.hpp"

namespace tavelo {

// On a fresh state with at least `period` bars and every value of high, low
// and close within FAST_ABS_LIMIT: the warm-up of the exact batch (the same
// NaN prefix, seed sum and first value, bit for bit), then the average as a
// block-wise linear recurrence atr <- c x atr + (1/period) x TR with
// c = (1/period) x (period - 1), every product and sum rounded separately;
// the values agree with the exact batch to rounding. The state is left as the
// exact batch leaves it, holding the last fast value. Otherwise the exact
// batch. Columns of valid bars (checked by the caller) and an output of one
// length; anything else is an internal failure.
void atr_batch_fast(AtrState& s, std::span<const double> high, std::span<const double> low,
                    std::span<const double> close, std::span<double> out);

}  // namespace tavelo
