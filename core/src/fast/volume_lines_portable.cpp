// Portable bodies of the running volume lines' chunks (two lanes).
#include "volume_line_levels.hpp"

#include "volume_line_bodies.hpp"

namespace tavelo::fast::portable {
TAVELO_FAST_VOLUME_LINE_ENTRIES(2)
}  // namespace tavelo::fast::portable
