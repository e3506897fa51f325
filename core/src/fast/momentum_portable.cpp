// Portable bodies of the steady loops of the rate-of-change family and DPO
// (two lanes).
#include "momentum_levels.hpp"

#include "momentum_bodies.hpp"

namespace tavelo::fast::portable {
TAVELO_FAST_MOMENTUM_ENTRIES(2)
}  // namespace tavelo::fast::portable
