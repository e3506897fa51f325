// The window-ratio step bodies of each processor level (ratio_steps.hpp).
#pragma once

#include "tavelo/fast/ratio_steps.hpp"

#include "levels.hpp"

namespace tavelo::fast {

// Declares the window-ratio step functions once per processor level by expanding one macro in each
// level's namespace, which keeps the signatures interchangeable for the code that picks a body at
// run time. The AVX2 namespace adds two functions that build the terms those steps consume.
#define TAVELO_RATIO_BODIES                                                                    \
    void ultimate_steps(const double* pairs, std::size_t m, const RatioLeaving& leaving,      \
                        RatioCarry& carry, double* scratch, double* out, RatioRare rare,      \
                        const void* ctx, const RatioAhead& ahead);                            \
    void vortex_steps(const double* terms, std::size_t m, const RatioLeaving& leaving,        \
                      RatioCarry& carry, double* scratch, double* out, RatioRare rare,        \
                      const void* ctx, const RatioAhead& ahead);

namespace portable {
TAVELO_RATIO_BODIES
}

#if TAVELO_FAST_X86
namespace avx2 {
TAVELO_RATIO_BODIES
bool ultimate_terms(const double* h, const double* l, const double* c, std::size_t m, double pc,
                    double* pairs);
bool vortex_terms(const double* h, const double* l, const double* c, std::size_t m, double ph,
                  double pl, double pc, double* terms);
}  // namespace avx2
#endif

#undef TAVELO_RATIO_BODIES

}  // namespace tavelo::fast
