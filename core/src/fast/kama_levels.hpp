// KAMA's seeded loop of each processor level (see levels.hpp).
#pragma once

#include <cstddef>

#include "levels.hpp"

namespace tavelo::fast {

// Declares the same kama_exact_steady in each level's namespace, so that one call site can choose
// between them.
#define TAVELO_FAST_KAMA_BODIES                                                                   \
    void kama_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,     \
                           std::size_t m, double* w, double* value, double fast_sc,              \
                           double slow_sc);

namespace portable {
// The parameter types must match TAVELO_FAST_KAMA_ENTRIES, or the definition becomes another
// overload and this one stays undefined at link time.
TAVELO_FAST_KAMA_BODIES
}
#if TAVELO_FAST_X86
namespace avx2 {
TAVELO_FAST_KAMA_BODIES
}
#endif

#undef TAVELO_FAST_KAMA_BODIES

}  // namespace tavelo::fast
