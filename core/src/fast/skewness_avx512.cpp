// The AVX-512F body of the skewness kernel (compiled with -mavx512f -mavx2
// -mfma): the 256-bit operations in the same order, the element-wise steps
// encoded by the wider instruction set.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::avx512 {

bool skewness_body(const double* v, std::size_t a, std::size_t n, double* scratch,
                   double* out) {
    return bodies::skewness_body<Avx2Lanes>(v, a, n, scratch, out);
}

}  // namespace tavelo::fast::avx512
#endif
