// The AVX2 body of the doubled window extremes (compiled with -mavx2 -mfma):
// the same selections as the baseline's, four lanes at a time.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include <immintrin.h>

#include "tavelo/blocks/window_extremes_body.hpp"

namespace tavelo::fast::avx2 {

namespace {

struct Avx2ExtremeLanes {
    using V = __m256d;
    static constexpr std::size_t W = 4;
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V a) { _mm256_storeu_pd(p, a); }
    // a > b ? a : b and a < b ? a : b, as maxpd and minpd.
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static V ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static V lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static V le(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    static V pick(V m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
};

template <bool Highest, bool Newest>
using Passes = tavelo::detail::DoublingPasses<Avx2ExtremeLanes, Highest, Newest>;

}  // namespace

void window_extremes_chunk(unsigned side, const double* x, std::size_t m, std::size_t w,
                           double* out, double* work, double* out_at, double* work_at) {
    switch (side) {
        case 0: Passes<false, false>::chunk(x, m, w, out, work, out_at, work_at); break;
        case 1: Passes<false, true>::chunk(x, m, w, out, work, out_at, work_at); break;
        case 2: Passes<true, false>::chunk(x, m, w, out, work, out_at, work_at); break;
        default: Passes<true, true>::chunk(x, m, w, out, work, out_at, work_at); break;
    }
}

void window_extremes_both_chunk(bool newest, const double* x, std::size_t m, std::size_t w,
                                double* hi, double* lo, double* work_h, double* work_l) {
    if (newest)
        tavelo::detail::DoublingBoth<Avx2ExtremeLanes, true>::chunk(x, m, w, hi, lo, work_h, work_l);
    else
        tavelo::detail::DoublingBoth<Avx2ExtremeLanes, false>::chunk(x, m, w, hi, lo, work_h, work_l);
}

}  // namespace tavelo::fast::avx2
#endif
