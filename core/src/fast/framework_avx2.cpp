// AVX2 body of the input scan (the same test, four values per instruction).
#include "levels.hpp"

#if TAVELO_FAST_X86
#include "lanes_avx2.hpp"

#include "bodies.hpp"

namespace tavelo::fast::avx2 {

bool input_within_limit(const double* x, std::size_t len, double limit) {
    return bodies::input_within_limit<Avx2Lanes>(x, len, limit);
}

}  // namespace tavelo::fast::avx2
#endif
