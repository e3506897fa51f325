// AVX2 bodies of the steady loops of the rate-of-change family and DPO (four
// lanes; the same bits as the portable bodies).
#include "momentum_levels.hpp"

#if TAVELO_FAST_X86
#include "momentum_bodies.hpp"

namespace tavelo::fast::avx2 {
TAVELO_FAST_MOMENTUM_ENTRIES(4)
}  // namespace tavelo::fast::avx2
#endif
