// Portable bodies of the exact batches' steady loops.
#include "levels.hpp"

#include "exact_bodies.hpp"

namespace tavelo::fast::portable {
TAVELO_FAST_EXACT_ENTRIES
}  // namespace tavelo::fast::portable
