// The AVX-512F body of the Chaikin oscillator kernel (compiled with -mavx512f -mavx2
// -mfma): the 256-bit operations in the same order, the element-wise steps
// encoded by the wider instruction set.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::avx512 {

bool chaikin_body(const double* o, const double* h, const double* l, const double* c,
                  const double* v, double* out, std::size_t begin, std::size_t len,
                  double* carry, const double* coef) {
    return bodies::chaikin_body<Avx2Lanes>(o, h, l, c, v, out, begin, len, carry, coef);
}

}  // namespace tavelo::fast::avx512
#endif
