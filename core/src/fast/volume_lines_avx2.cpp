// AVX2 bodies of the running volume lines' chunks (four lanes; the same bits
// as the portable bodies).
#include "volume_line_levels.hpp"

#if TAVELO_FAST_X86
#include "volume_line_bodies.hpp"

namespace tavelo::fast::avx2 {
TAVELO_FAST_VOLUME_LINE_ENTRIES(4)
}  // namespace tavelo::fast::avx2
#endif
