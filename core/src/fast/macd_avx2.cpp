// AVX2 body of the MACD kernel.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies_more.hpp"

namespace tavelo::fast::avx2 {

bool macd_body(const double* x, double* out, std::size_t begin, std::size_t len, double* avg,
               const double* coef) {
    return bodies::macd_body<Avx2Lanes>(x, out, begin, len, avg, coef);
}

}  // namespace tavelo::fast::avx2
#endif
