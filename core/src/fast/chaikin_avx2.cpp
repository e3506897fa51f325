// AVX2 body of the Chaikin oscillator kernel.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::avx2 {

// Instantiates the shared Chaikin loop with the AVX2 lanes; on false the kernel restores its saved
// state and takes the exact road from the first bar.
bool chaikin_body(const double* o, const double* h, const double* l, const double* c,
                  const double* v, double* out, std::size_t begin, std::size_t len,
                  double* carry, const double* coef) {
    return bodies::chaikin_body<Avx2Lanes>(o, h, l, c, v, out, begin, len, carry, coef);
}

}  // namespace tavelo::fast::avx2
#endif
