// The vectorised MACD kernel, behind MACD.batch_fast and MACDFIX.batch_fast.
#pragma once

#include <span>

#include "tavelo/blocks/macd_state.hpp"

namespace tavelo {

// Rows (line, signal, histogram) of x into out (3 x.size() values). On a fresh
// state with at least slow + signal - 1 inputs, every |x| <= FAST_ABS_LIMIT:
// the warm-up rows and the seed row exactly as batch_macd, later rows from
// the three averages evaluated eight steps at a time (no fused multiply-add),
// equal to batch_macd to rounding; the state keeps the last averages and row.
// Otherwise batch_macd itself.
void macd_batch_fast(MacdState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
