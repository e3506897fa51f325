// The AVX2 body of the doubled window extremes (compiled with -mavx2 -mfma):
// the same selections as the baseline's, four lanes at a time.
#include "levels.hpp"

#if TAVELO_FAST_X86
#include <immintrin.h>

#include "tavelo/blocks/window_extremes_body.hpp"

namespace tavelo::fast::avx2 {

namespace {

// Supplies four-lane operations to the shared doubling templates, which do the window passes, and
// checks price columns with the same vector width. The chunk functions turn run-time choices into
// template arguments once per call, so the inner loops do not branch on them. For mapped calls a
// functor also goes in, turning the two extremes into the answer for map.out.
struct Avx2ExtremeLanes {
    using V = __m256d;
    static constexpr std::size_t W = 4;
    // Unaligned loads and stores let a window start at any element.
    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V a) { _mm256_storeu_pd(p, a); }
    // a > b ? a : b and a < b ? a : b, as maxpd and minpd.
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    // Operand order counts: with a NaN, or zeros of opposite sign, the comparison is false and b
    // comes back, so max(+0.0, -0.0) is -0.0.
    static V min(V a, V b) { return _mm256_min_pd(a, b); }
    static V gt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GT_OQ); }
    static V ge(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_GE_OQ); }
    static V lt(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LT_OQ); }
    static V le(V a, V b) { return _mm256_cmp_pd(a, b, _CMP_LE_OQ); }
    // The blend takes its second operand where the mask is set, hence b before a.
    static V pick(V m, V a, V b) { return _mm256_blendv_pd(b, a, m); }
};

template <bool Highest, bool Newest>
using Passes = tavelo::detail::DoublingPasses<Avx2ExtremeLanes, Highest, Newest>;

// The maps of ExtremesMap, four bars (k .. k + 3) or one: the owners' own
// operations in the same order, lane by lane.
struct WilliamsRMap {
    const double* close;
    __m256d operator()(__m256d hh, __m256d ll, std::size_t k) const {
        const __m256d r = _mm256_sub_pd(hh, ll);
        // Multiplying before dividing matches the scalar form's rounding. With hh 12, ll 8 and
        // close 9 this is 3 * -100 / 4 = -75.
        const __m256d v = _mm256_div_pd(
            _mm256_mul_pd(_mm256_sub_pd(hh, _mm256_loadu_pd(close + k)), _mm256_set1_pd(-100.0)),
            r);
        // A flat window has already divided by zero in its lane; the blend replaces that result
        // with -50. A NaN range does not compare equal, so its NaN stays.
        return _mm256_blendv_pd(v, _mm256_set1_pd(-50.0),
                                _mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_EQ_OQ));
    }
    double operator()(double hh, double ll, std::size_t k) const {
        const double r = hh - ll;
        if (r == 0.0) return -50.0;
        return ((hh - close[k]) * -100.0) / r;
    }
};

// (a + b) * 0.5 where both are within half the float range, else a * 0.5 +
// b * 0.5.
struct MidpointMap {
    // Two values at this bound add up to the largest finite double, so the plain sum cannot
    // overflow.
    static constexpr double HALF_MAX = 8.988465674311579e307;
    __m256d operator()(__m256d a, __m256d b, std::size_t) const {
        const __m256d half = _mm256_set1_pd(0.5);
        const __m256d sign = _mm256_set1_pd(-0.0);
        const __m256d lim = _mm256_set1_pd(HALF_MAX);
        const __m256d small = _mm256_and_pd(
            _mm256_cmp_pd(_mm256_andnot_pd(sign, a), lim, _CMP_LE_OQ),
            _mm256_cmp_pd(_mm256_andnot_pd(sign, b), lim, _CMP_LE_OQ));
        // Both forms are computed and each lane picks one. Halving first would lose the last bit
        // of the tiniest values, so it serves only large or NaN lanes.
        return _mm256_blendv_pd(
            _mm256_add_pd(_mm256_mul_pd(a, half), _mm256_mul_pd(b, half)),
            _mm256_mul_pd(_mm256_add_pd(a, b), half), small);
    }
    double operator()(double a, double b, std::size_t) const {
        if (__builtin_fabs(a) <= HALF_MAX && __builtin_fabs(b) <= HALF_MAX) return (a + b) * 0.5;
        // For two values of 1.6e308 the sum would be infinite, while the halves give 1.6e308.
        return a * 0.5 + b * 0.5;
    }
};

template <bool HighNewest, bool LowNewest>
void mapped(const ExtremesMap& map, const double* xh, const double* xl, std::size_t m,
            std::size_t w, double* work_h, double* work_l) {
    using Mapped = tavelo::detail::DoublingMapped<Avx2ExtremeLanes, HighNewest, LowNewest>;
    if (map.kind == ExtremesMap::williams_r)
        Mapped::chunk(xh, xl, m, w, work_h, work_l, WilliamsRMap{map.close}, map.out);
    else
        Mapped::chunk(xh, xl, m, w, work_h, work_l, MidpointMap{}, map.out);
}

}  // namespace

void window_extremes_chunk(unsigned side, const double* x, std::size_t m, std::size_t w,
                           double* out, double* work, double* out_at, double* work_at) {
    // Bit 1 of side selects Highest and bit 0 Newest, so 2 means highest without newest; values
    // above 3 act as 3.
    switch (side) {
        case 0: Passes<false, false>::chunk(x, m, w, out, work, out_at, work_at); break;
        case 1: Passes<false, true>::chunk(x, m, w, out, work, out_at, work_at); break;
        case 2: Passes<true, false>::chunk(x, m, w, out, work, out_at, work_at); break;
        default: Passes<true, true>::chunk(x, m, w, out, work, out_at, work_at); break;
    }
}

// One flag serves both extremes here, while the mapped version takes one for each.
void window_extremes_both_chunk(bool newest, const double* x, std::size_t m, std::size_t w,
                                double* hi, double* lo, double* work_h, double* work_l) {
    if (newest)
        tavelo::detail::DoublingBoth<Avx2ExtremeLanes, true>::chunk(x, m, w, hi, lo, work_h, work_l);
    else
        tavelo::detail::DoublingBoth<Avx2ExtremeLanes, false>::chunk(x, m, w, hi, lo, work_h, work_l);
}

void window_extremes_mapped_chunk(unsigned side, const ExtremesMap& map, const double* xh,
                                  const double* xl, std::size_t m, std::size_t w, double* work_h,
                                  double* work_l) {
    // Here the bits of side mean something else: bit 1 is HighNewest and bit 0 LowNewest.
    switch (side) {
        case 0: mapped<false, false>(map, xh, xl, m, w, work_h, work_l); break;
        case 1: mapped<false, true>(map, xh, xl, m, w, work_h, work_l); break;
        case 2: mapped<true, false>(map, xh, xl, m, w, work_h, work_l); break;
        default: mapped<true, true>(map, xh, xl, m, w, work_h, work_l); break;
    }
}

bool hlc_columns_pass(const double* h, const double* l, const double* c, std::size_t n) {
    const __m256d z = _mm256_setzero_pd();
    // finite(x): x * 0 == 0; low <= close <= high.
    const auto passes = [z](__m256d hv, __m256d lv, __m256d cv) __attribute__((always_inline)) {
        // Infinity or NaN times zero is NaN, which fails the comparison. Close needs no such test,
        // since it must lie between two finite bounds.
        const __m256d fin = _mm256_and_pd(_mm256_cmp_pd(_mm256_mul_pd(hv, z), z, _CMP_EQ_OQ),
                                          _mm256_cmp_pd(_mm256_mul_pd(lv, z), z, _CMP_EQ_OQ));
        return _mm256_and_pd(fin, _mm256_and_pd(_mm256_cmp_pd(lv, cv, _CMP_LE_OQ),
                                                _mm256_cmp_pd(cv, hv, _CMP_LE_OQ)));
    };
    // Both accumulators start with all bits set, so an empty input passes.
    __m256d a = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    __m256d b = a;
    std::size_t i = 0;
    for (; n - i >= 8; i += 8) {
        a = _mm256_and_pd(a, passes(_mm256_loadu_pd(h + i), _mm256_loadu_pd(l + i),
                                    _mm256_loadu_pd(c + i)));
        b = _mm256_and_pd(b, passes(_mm256_loadu_pd(h + i + 4), _mm256_loadu_pd(l + i + 4),
                                    _mm256_loadu_pd(c + i + 4)));
    }
    // 15 means all four lanes kept their sign bit through every round.
    bool ok = _mm256_movemask_pd(_mm256_and_pd(a, b)) == 15;
    // Takes the last n % 8 bars: for n = 13, bars 8 to 12.
    for (; i < n; ++i)
        ok &= h[i] * 0.0 == 0.0 && l[i] * 0.0 == 0.0 && l[i] <= c[i] && c[i] <= h[i];
    return ok;
}

}  // namespace tavelo::fast::avx2
#endif
