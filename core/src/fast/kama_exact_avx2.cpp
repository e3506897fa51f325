// AVX2 body of KAMA's seeded loop (four lanes; the same bits as the portable
// body).
#include "kama_levels.hpp"

#if TAVELO_FAST_X86
#include "kama_bodies.hpp"

namespace tavelo::fast::avx2 {
TAVELO_FAST_KAMA_ENTRIES(4)
}  // namespace tavelo::fast::avx2
#endif
