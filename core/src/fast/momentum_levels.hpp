// The steady loops of the rate-of-change family and DPO of each processor level (see
// levels.hpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "levels.hpp"

namespace tavelo::fast {

// One macro holds the prototypes of the two steady loops and is expanded inside each processor
// level's namespace, so all levels share identical signatures and differ by namespace alone. The
// macro is undefined again at the end, so includers never see it.
#define TAVELO_FAST_MOMENTUM_BODIES                                                                    \
    bool roc_chunk_steady(int form, const double* x, double* out, std::size_t i0,                \
                          std::size_t i1, std::size_t n);                                  \
    bool dpo_piece_steady(const double* p, double* o, std::size_t k0, std::size_t k1,            \
                          std::size_t n, std::size_t shift, double dn, double limit,             \
                          double ratio, double* sum, double* magnitude, std::uint64_t* since);

namespace portable {
TAVELO_FAST_MOMENTUM_BODIES
}
#if TAVELO_FAST_X86
namespace avx2 {
// Declared only where TAVELO_FAST_X86 is nonzero, unlike the portable set.
TAVELO_FAST_MOMENTUM_BODIES
}
#endif

#undef TAVELO_FAST_MOMENTUM_BODIES

}  // namespace tavelo::fast
