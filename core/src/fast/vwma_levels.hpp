// VWMA's stretch road of each processor level (see levels.hpp).
#pragma once

#include <cstddef>

#include "levels.hpp"

namespace tavelo::fast {

// The stretches the road steps side by side (the library's
// VWMA_STRETCH_GROUP, repeated here because the body files include none of
// the library's headers).
inline constexpr std::size_t VWMA_GROUP = 8;

#define TAVELO_FAST_VWMA_BODIES                                                                   \
    std::size_t vwma_entries(const double* close, const double* volume, std::size_t len,        \
                             double* e);                                                          \
    void vwma_stretch_answers(const double* e, std::size_t len, std::size_t n, std::size_t first, \
                              double* sums, double* scratch, double* out,                         \
                              const double* next_close, const double* next_volume,                \
                              std::size_t next_len);

namespace portable {
TAVELO_FAST_VWMA_BODIES
}
#if TAVELO_FAST_X86
namespace avx2 {
TAVELO_FAST_VWMA_BODIES
}
#endif

#undef TAVELO_FAST_VWMA_BODIES

}  // namespace tavelo::fast
