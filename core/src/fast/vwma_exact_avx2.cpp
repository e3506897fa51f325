// AVX2 body of VWMA's stretch road (one 256-bit vector per entry; the same
// bits as the portable body).
#include "vwma_levels.hpp"

#if TAVELO_FAST_X86
#include "vwma_bodies.hpp"

namespace tavelo::fast::avx2 {
TAVELO_FAST_VWMA_ENTRIES(4)
}  // namespace tavelo::fast::avx2
#endif
