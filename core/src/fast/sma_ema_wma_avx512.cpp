// The AVX-512F body of the WMA kernel (compiled with -mavx512f -mavx2 -mfma):
// the 256-bit operations in the same order, with the integer-to-float
// conversions of the weights encoded by the wider instruction set.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies.hpp"

namespace tavelo::fast::avx512 {

bool wma_body(const double* x, double* out, std::size_t a, std::size_t n) {
    return bodies::wma_body<Avx2Lanes>(x, out, a, n);
}

}  // namespace tavelo::fast::avx512
#endif
