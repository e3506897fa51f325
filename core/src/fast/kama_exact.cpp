// The choice of body for KAMA's seeded loop.
#include "tavelo/fast/kama_exact.hpp"

#include "tavelo/fast/framework.hpp"

#include "kama_levels.hpp"

namespace tavelo {

// Hands KAMA's seeded loop to the body for the processor level, which updates w and value in
// place.
void kama_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,
                       std::size_t m, double* w, double* value, double fast_sc, double slow_sc) {
    const auto body = fast::body_for_level(cpu_level(), fast::portable::kama_exact_steady,
                                           fast::avx2::kama_exact_steady);
    // The body's fixed buffers hold 4096 values, so m must be at most 1024.
    body(x, out, begin, end, m, w, value, fast_sc, slow_sc);
}

}  // namespace tavelo
