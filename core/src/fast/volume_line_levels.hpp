// The running volume lines' chunks of each processor level (see levels.hpp).
#pragma once

#include <cstddef>

#include "levels.hpp"

namespace tavelo::fast {

// Declares the same two chunk functions in each level's namespace from one macro, so their
// signatures cannot drift apart and one call fits either body.
#define TAVELO_FAST_VOLUME_LINE_BODIES                                                            \
    bool adl_chunk(const double* h, const double* l, const double* c, const double* v,           \
                   double* out, std::size_t m, double* line);                                     \
    bool vpt_chunk(const double* c, const double* v, double* out, std::size_t m, double prev,    \
                   double* line);

namespace portable {
TAVELO_FAST_VOLUME_LINE_BODIES
}
#if TAVELO_FAST_X86
namespace avx2 {
// volume_lines_avx2.cpp defines these under the same TAVELO_FAST_X86 guard.
TAVELO_FAST_VOLUME_LINE_BODIES
}
#endif

#undef TAVELO_FAST_VOLUME_LINE_BODIES

}  // namespace tavelo::fast
