// AVX2 and FMA bodies of the candle classes' steady loops (std::fma one
// instruction; the same bits as the portable bodies).
#include "candle_levels.hpp"

#if TAVELO_FAST_X86
#include "candle_bodies.hpp"

namespace tavelo::fast::avx2 {
TAVELO_FAST_CANDLE_ENTRIES
}  // namespace tavelo::fast::avx2
#endif
