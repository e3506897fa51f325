// Portable bodies of the candle classes' steady loops.
#include "candle_levels.hpp"

#include "candle_bodies.hpp"

namespace tavelo::fast::portable {
TAVELO_FAST_CANDLE_ENTRIES
}  // namespace tavelo::fast::portable
