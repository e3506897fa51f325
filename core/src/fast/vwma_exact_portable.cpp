// Portable body of VWMA's stretch road (each four-double vector as two
// two-lane halves).
#include "vwma_levels.hpp"

// The four-wide vectors pass only between the body's own functions, all with
// internal linkage in this file, so the warning about their argument passing
// on the baseline does not apply (to the end of the file: the templates are
// instantiated there).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "vwma_bodies.hpp"

namespace tavelo::fast::portable {
TAVELO_FAST_VWMA_ENTRIES(2)
}  // namespace tavelo::fast::portable
