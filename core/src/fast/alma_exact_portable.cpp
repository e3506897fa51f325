// Portable body of ALMA's window sums (two lanes).
#include "alma_levels.hpp"

#include "alma_bodies.hpp"

namespace tavelo::fast::portable {
TAVELO_FAST_ALMA_ENTRIES(2, 4)
}  // namespace tavelo::fast::portable
