// The vectorised ATR kernel behind ATR.batch_fast.
#pragma once

#include <span>

#include "tavelo/blocks/atr_state.hpp"

namespace tavelo {

// The columns are checked as they are read, in place of hlc_columns_valid
// before the call: false, with the state untouched, when some bar is invalid
// (out then holds nothing of use). Otherwise true with out written: on a
// fresh state with at least `period` bars, every bar having low <= close <=
// high and |high|, |low| within FAST_ABS_LIMIT: the warm-up of the exact
// batch (the same NaN prefix, seed sum and first value, bit for bit), then
// the average as a block-wise linear recurrence atr <- c x atr + (1/period)
// x TR with c = (1/period) x (period - 1), every product and sum rounded
// separately; the values agree with the exact batch to rounding, and the
// state is left as the exact batch leaves it, holding the last fast value.
// In every other case the exact batch. Columns and output of one length;
// anything else is an internal failure.
bool atr_batch_fast(AtrState& s, std::span<const double> high, std::span<const double> low,
                    std::span<const double> close, std::span<double> out);

}  // namespace tavelo
