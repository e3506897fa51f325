// ALMA's window sums of each processor level (see levels.hpp).
#pragma once

#include <cstddef>

#include "levels.hpp"

namespace tavelo::fast {

#define TAVELO_FAST_ALMA_BODIES                                                                   \
    void alma_windows(const double* w, std::size_t n, const double* x, double* out,             \
                      std::size_t begin, std::size_t end, std::size_t ahead);

namespace portable {
TAVELO_FAST_ALMA_BODIES
}
#if TAVELO_FAST_X86
namespace avx2 {
TAVELO_FAST_ALMA_BODIES
}
#endif

#undef TAVELO_FAST_ALMA_BODIES

}  // namespace tavelo::fast
