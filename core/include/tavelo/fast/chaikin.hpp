// The vectorised Chaikin oscillator kernel, behind ChaikinOscillator.batch_fast.
#pragma once

#include <span>

#include "tavelo/volume/chaikin.hpp"

namespace tavelo {

// False, with nothing written and the state untouched, when some bar is
// invalid. Otherwise true with out written: on a fresh state with at least
// `slow` bars, every price and volume within FAST_ABS_LIMIT, the warm-up and
// seeds from the per-bar step (bit for bit the exact batch), later values from
// the ADL and its two averages evaluated in blocks, equal to the exact batch
// to rounding; in every other case the exact batch. The class has no open
// column: callers pass the close there.
bool chaikin_oscillator_batch_fast(ChaikinOscillatorState& s, std::span<const double> open,
                                   std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::span<const double> volume,
                                   std::span<double> out);

}  // namespace tavelo
