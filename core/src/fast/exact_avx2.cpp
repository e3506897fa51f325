// AVX2 and FMA bodies of the exact batches' steady loops (std::fma one
// instruction; the same bits as the portable bodies).
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "exact_bodies.hpp"

namespace tavelo::fast::avx2 {
TAVELO_FAST_EXACT_ENTRIES
}  // namespace tavelo::fast::avx2
#endif
