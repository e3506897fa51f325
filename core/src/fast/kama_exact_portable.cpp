// Portable body of KAMA's seeded loop (two lanes).
#include "kama_levels.hpp"

#include "kama_bodies.hpp"

namespace tavelo::fast::portable {
TAVELO_FAST_KAMA_ENTRIES(2)
}  // namespace tavelo::fast::portable
