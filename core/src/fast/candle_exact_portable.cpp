// Portable bodies of the candle classes' steady loops.
#include "candle_levels.hpp"

// The four-wide lanes of the ATR loop never cross a call boundary of baseline
// code (its lambdas are inlined into it), so the warning about their argument
// passing does not apply (to the end of the file: templates are instantiated
// there).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "candle_bodies.hpp"

namespace tavelo::fast::portable {
TAVELO_FAST_CANDLE_ENTRIES
}  // namespace tavelo::fast::portable
