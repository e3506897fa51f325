// The choice of body for the window-ratio short steps.
#include "tavelo/fast/ratio_steps.hpp"

#include "tavelo/fast/framework.hpp"

#include "ratio_levels.hpp"

namespace tavelo {

// Routes each window-ratio call to the body that suits the running processor. The two step
// functions look the level up on every call and forward their arguments unchanged, so carry and
// scratch belong to the caller throughout. The two term selectors hand back a function pointer
// instead, and that pointer can be null.
void ultimate_steps(const double* pairs, std::size_t m, const RatioLeaving& leaving,
                    RatioCarry& carry, double* scratch, double* out, RatioRare rare,
                    const void* ctx, const RatioAhead& ahead) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::ultimate_steps,
                                           fast::avx2::ultimate_steps);
    body(pairs, m, leaving, carry, scratch, out, rare, ctx, ahead);
}

void vortex_steps(const double* terms, std::size_t m, const RatioLeaving& leaving,
                  RatioCarry& carry, double* scratch, double* out, RatioRare rare,
                  const void* ctx, const RatioAhead& ahead) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::vortex_steps,
                                           fast::avx2::vortex_steps);
    body(terms, m, leaving, carry, scratch, out, rare, ctx, ahead);
}

UltimateTermsBody ultimate_terms_body() {
#if TAVELO_FAST_X86
    // Level 1 and everything above it share the AVX2 builder; a null answer means the caller has
    // to form the pairs another way.
    if (cpu_level() >= 1) return fast::avx2::ultimate_terms;
#endif
    return nullptr;
}

VortexTermsBody vortex_terms_body() {
#if TAVELO_FAST_X86
    if (cpu_level() >= 1) return fast::avx2::vortex_terms;
#endif
    return nullptr;
}

}  // namespace tavelo
