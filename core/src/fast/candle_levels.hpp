// The candle classes' steady loops of each processor level (see levels.hpp).
#pragma once

#include <cstddef>

#include "levels.hpp"

namespace tavelo::fast {

// Declares the four steady loops once as a macro and expands it in a namespace per processor
// level, so that the dispatch can name each version with the same signature. The parameter lists
// have to match the definitions that TAVELO_FAST_CANDLE_ENTRIES expands to: a differing list would
// declare a separate overload without a body, and the build would fail at link time.
#define TAVELO_FAST_CANDLE_BODIES                                                                 \
    double atr_exact_steady(const double* h, const double* l, const double* c, double* out,      \
                            std::size_t begin, std::size_t end, double prev, double atr,         \
                            double pm1, double inv, bool* ok);                                              \
    double natr_exact_steady(const double* h, const double* l, const double* c, double* out,     \
                             std::size_t begin, std::size_t end, double prev, double atr,        \
                             double pm1, double inv, bool* ok);                                    \
    void adosc_exact_steady(const double* h, const double* l, const double* c, const double* v,  \
                            double* out, std::size_t begin, std::size_t end, double* carry,      \
                            const double* coef, bool* ok);                                    \
    void force_exact_steady(const double* c, const double* v, double* out, std::size_t begin,     \
                            std::size_t end, double* carry, double alpha, double oma, bool* ok);

namespace portable {
TAVELO_FAST_CANDLE_BODIES
}
#if TAVELO_FAST_X86
namespace avx2 {
// Declared under the same condition that guards the definitions in the AVX2 source.
TAVELO_FAST_CANDLE_BODIES
}
#endif

#undef TAVELO_FAST_CANDLE_BODIES

}  // namespace tavelo::fast
