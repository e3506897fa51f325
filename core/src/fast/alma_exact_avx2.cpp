// AVX2 body of ALMA's window sums (four lanes; the same bits as the portable
// body).
#include "alma_levels.hpp"

#if TAVELO_FAST_X86
#include "alma_bodies.hpp"

namespace tavelo::fast::avx2 {
TAVELO_FAST_ALMA_ENTRIES(4, 8)
}  // namespace tavelo::fast::avx2
#endif
