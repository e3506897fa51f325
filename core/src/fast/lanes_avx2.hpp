// Four lanes of float64 in one 256-bit register, for the AVX2 and AVX-512F
// bodies: the same operations as the portable lanes, in the same order.
//
// Included only by body files compiled with the AVX2 and FMA target flags.
// Everything here has internal linkage, so no function compiled with those
// flags can stand in for a portable one at link time. Plain multiplies and
// adds stay separate instructions: the build compiles with -ffp-contract=off,
// and the fused multiply-add is used only through fma1.
#pragma once

#if !defined(__AVX2__) || !defined(__FMA__)
#error "the AVX2 bodies must be compiled with -mavx2 -mfma"
#endif

#include <immintrin.h>

#include <cstddef>

namespace tavelo::fast {
namespace {

struct Avx2Lanes {
    using V = __m256d;

    static V load(const double* p) { return _mm256_loadu_pd(p); }
    static void store(double* p, V a) { _mm256_storeu_pd(p, a); }
    static V set1(double d) { return _mm256_set1_pd(d); }
    static V set(double a0, double a1, double a2, double a3) {
        return _mm256_setr_pd(a0, a1, a2, a3);
    }

    static V add(V a, V b) { return _mm256_add_pd(a, b); }
    static V sub(V a, V b) { return _mm256_sub_pd(a, b); }
    static V mul(V a, V b) { return _mm256_mul_pd(a, b); }

    static V shift1(V a) {
        return _mm256_blend_pd(_mm256_permute4x64_pd(a, _MM_SHUFFLE(2, 1, 0, 0)),
                               _mm256_setzero_pd(), 0x1);
    }
    static V shift2(V a) { return _mm256_permute2f128_pd(a, a, 0x08); }
    static V bcast3(V a) { return _mm256_permute4x64_pd(a, _MM_SHUFFLE(3, 3, 3, 3)); }
    static double lane0(V a) { return _mm256_cvtsd_f64(a); }
    static double lane3(V a) { return _mm256_cvtsd_f64(bcast3(a)); }
    static V shift1_in(V a, double d) {
        return _mm256_blend_pd(_mm256_permute4x64_pd(a, _MM_SHUFFLE(2, 1, 0, 0)),
                               _mm256_set1_pd(d), 0x1);
    }
    // Lane 3 of a, then lanes 0 .. 2 of b: no lane-crossing permute.
    static V shift1_join(V a, V b) {
        return _mm256_shuffle_pd(_mm256_permute2f128_pd(a, b, 0x21), b, 0x5);
    }
    static V zero_lane0(V a) { return _mm256_blend_pd(a, _mm256_setzero_pd(), 0x1); }
    static void lanes(V a, double* out4) { _mm256_storeu_pd(out4, a); }

    static unsigned nonzero_mask(V a) {
        return static_cast<unsigned>(
            _mm256_movemask_pd(_mm256_cmp_pd(a, _mm256_setzero_pd(), _CMP_NEQ_UQ)));
    }
    // Bit j set where lane j of a differs from lane j of b (NaN in either:
    // set).
    static unsigned neq_mask(V a, V b) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_NEQ_UQ)));
    }
    static unsigned neq_mask_both(V a, V b, V c, V d) {
        return static_cast<unsigned>(_mm256_movemask_pd(
            _mm256_and_pd(_mm256_cmp_pd(a, b, _CMP_NEQ_UQ), _mm256_cmp_pd(c, d, _CMP_NEQ_UQ))));
    }
    // Bit j set where lane j of a is above lane j of b (NaN in either: clear).
    static unsigned gt_mask(V a, V b) {
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_cmp_pd(a, b, _CMP_GT_OQ)));
    }

    static double gain1(double d) { return d > 0.0 ? d : 0.0; }
    static double loss1(double d) { return d < 0.0 ? -d : 0.0; }
    // maxpd gives its second operand, +0.0, unless d is above it.
    static V gain(V d) { return _mm256_max_pd(d, _mm256_setzero_pd()); }
    static V loss(V d) {
        const V neg = _mm256_xor_pd(d, _mm256_set1_pd(-0.0));
        return _mm256_and_pd(_mm256_cmp_pd(d, _mm256_setzero_pd(), _CMP_LT_OQ), neg);
    }
    static double rsi1(double g, double l) {
        const double s = g + l;
        return s == 0.0 ? 50.0 : (g * 100.0) / s;
    }
    static V rsi(V g, V l) {
        const V s = _mm256_add_pd(g, l);
        const V q = _mm256_div_pd(_mm256_mul_pd(g, _mm256_set1_pd(100.0)), s);
        const V zero = _mm256_cmp_pd(s, _mm256_setzero_pd(), _CMP_EQ_OQ);
        return _mm256_blendv_pd(q, _mm256_set1_pd(50.0), zero);
    }

    // The running check of the bodies that scan their input as they use it:
    // every lane all ones while each value seen so far has |v| <= lim (NaN
    // failing), the values tested in the registers that carry them anyway.
    using M = __m256d;
    static M ok_start() { return _mm256_castsi256_pd(_mm256_set1_epi64x(-1)); }
    static M ok_and(M ok, V a, V lim) {
        return _mm256_and_pd(ok, _mm256_cmp_pd(abs(a), lim, _CMP_LE_OQ));
    }
    static bool ok_all(M ok) { return _mm256_movemask_pd(ok) == 0xF; }
    // The rule of the ATR bars on four bars at once, joined to ok: low <= close
    // <= high with |high| and |low| at most lim.
    static M hlc_ok_and(M ok, V h, V l, V c, V lim) {
        const V a = _mm256_and_pd(_mm256_cmp_pd(l, c, _CMP_LE_OQ), _mm256_cmp_pd(c, h, _CMP_LE_OQ));
        const V d = _mm256_and_pd(_mm256_cmp_pd(abs(h), lim, _CMP_LE_OQ),
                                  _mm256_cmp_pd(abs(l), lim, _CMP_LE_OQ));
        return _mm256_and_pd(ok, _mm256_and_pd(a, d));
    }
    // The bar rule of the money-flow kernels on four bars at once, joined to ok.
    static M bars_ok_and(M ok, V o, V h, V l, V c, V v, V lim) {
        const V zero = _mm256_setzero_pd();
        const V a = _mm256_and_pd(_mm256_cmp_pd(l, o, _CMP_LE_OQ), _mm256_cmp_pd(o, h, _CMP_LE_OQ));
        const V b = _mm256_and_pd(_mm256_cmp_pd(l, c, _CMP_LE_OQ), _mm256_cmp_pd(c, h, _CMP_LE_OQ));
        const V d = _mm256_and_pd(_mm256_cmp_pd(abs(h), lim, _CMP_LE_OQ),
                                  _mm256_cmp_pd(abs(l), lim, _CMP_LE_OQ));
        const V e = _mm256_and_pd(_mm256_cmp_pd(zero, v, _CMP_LE_OQ), _mm256_cmp_pd(v, lim, _CMP_LE_OQ));
        return _mm256_and_pd(ok, _mm256_and_pd(_mm256_and_pd(a, b), _mm256_and_pd(d, e)));
    }
    static bool within(double v, double limit) { return (v <= limit) & (v >= -limit); }
    static bool block_within(const double* p, std::size_t m, double limit) {
        const V lim = _mm256_set1_pd(limit);
        const V sign = _mm256_set1_pd(-0.0);
        V ok0 = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        V ok1 = ok0;
        std::size_t i = 0;
        for (; m - i >= 8; i += 8) {
            const V a0 = _mm256_andnot_pd(sign, _mm256_loadu_pd(p + i));
            const V a1 = _mm256_andnot_pd(sign, _mm256_loadu_pd(p + i + 4));
            ok0 = _mm256_and_pd(ok0, _mm256_cmp_pd(a0, lim, _CMP_LE_OQ));
            ok1 = _mm256_and_pd(ok1, _mm256_cmp_pd(a1, lim, _CMP_LE_OQ));
        }
        if (m - i >= 4) {
            const V a0 = _mm256_andnot_pd(sign, _mm256_loadu_pd(p + i));
            ok0 = _mm256_and_pd(ok0, _mm256_cmp_pd(a0, lim, _CMP_LE_OQ));
            i += 4;
        }
        bool ok = _mm256_movemask_pd(_mm256_and_pd(ok0, ok1)) == 0xF;
        for (; i < m; ++i) ok = ok & within(p[i], limit);
        return ok;
    }

    // maxpd gives its second operand when neither is larger, as max1 does.
    static double max1(double a, double b) { return a > b ? a : b; }
    static double abs1(double a) {
        return _mm_cvtsd_f64(_mm_andnot_pd(_mm_set_sd(-0.0), _mm_set_sd(a)));
    }
    static V max(V a, V b) { return _mm256_max_pd(a, b); }
    static V abs(V a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }
    // minpd gives its second operand when neither is smaller.
    static V min(V a, V b) { return _mm256_min_pd(a, b); }

    static V div(V a, V b) { return _mm256_div_pd(a, b); }
    static V zero_where_zero(V z, V a) {
        return _mm256_andnot_pd(_mm256_cmp_pd(z, _mm256_setzero_pd(), _CMP_EQ_OQ), a);
    }

    static bool bar_ok(double o, double h, double l, double c, double v, double limit) {
        return (l <= o) & (o <= h) & (l <= c) & (c <= h) & (abs1(h) <= limit) &
               (abs1(l) <= limit) & (0.0 <= v) & (v <= limit);
    }
    static bool bars_within(const double* o, const double* h, const double* l, const double* c,
                            const double* v, std::size_t m, double limit) {
        const V lim = _mm256_set1_pd(limit);
        const V zero = _mm256_setzero_pd();
        V ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
        std::size_t j = 0;
        for (; m - j >= 4; j += 4) {
            const V ov = _mm256_loadu_pd(o + j), hv = _mm256_loadu_pd(h + j);
            const V lv = _mm256_loadu_pd(l + j), cv = _mm256_loadu_pd(c + j);
            const V vv = _mm256_loadu_pd(v + j);
            const V a = _mm256_and_pd(_mm256_cmp_pd(lv, ov, _CMP_LE_OQ),
                                      _mm256_cmp_pd(ov, hv, _CMP_LE_OQ));
            const V b = _mm256_and_pd(_mm256_cmp_pd(lv, cv, _CMP_LE_OQ),
                                      _mm256_cmp_pd(cv, hv, _CMP_LE_OQ));
            const V d = _mm256_and_pd(_mm256_cmp_pd(abs(hv), lim, _CMP_LE_OQ),
                                      _mm256_cmp_pd(abs(lv), lim, _CMP_LE_OQ));
            const V e = _mm256_and_pd(_mm256_cmp_pd(zero, vv, _CMP_LE_OQ),
                                      _mm256_cmp_pd(vv, lim, _CMP_LE_OQ));
            ok = _mm256_and_pd(ok, _mm256_and_pd(_mm256_and_pd(a, b), _mm256_and_pd(d, e)));
        }
        bool all = _mm256_movemask_pd(ok) == 0xF;
        for (; j < m; ++j) all = all & bar_ok(o[j], h[j], l[j], c[j], v[j], limit);
        return all;
    }

    static V sqrt(V a) { return _mm256_sqrt_pd(a); }
    static V where_lt(V a, V b, V t, V c) {
        return _mm256_blendv_pd(c, t, _mm256_cmp_pd(a, b, _CMP_LT_OQ));
    }
    static V where_within(V a, V lo, V hi, V t, V c) {
        const V in = _mm256_and_pd(_mm256_cmp_pd(lo, a, _CMP_LE_OQ), _mm256_cmp_pd(a, hi, _CMP_LE_OQ));
        return _mm256_blendv_pd(c, t, in);
    }
    static unsigned outside_mask_unless_zero(V a, V lo, V hi, V b, V c) {
        const V z = _mm256_setzero_pd();
        const V in = _mm256_and_pd(_mm256_cmp_pd(lo, a, _CMP_LE_OQ), _mm256_cmp_pd(a, hi, _CMP_LE_OQ));
        const V either = _mm256_or_pd(_mm256_cmp_pd(b, z, _CMP_EQ_OQ), _mm256_cmp_pd(c, z, _CMP_EQ_OQ));
        return static_cast<unsigned>(_mm256_movemask_pd(_mm256_or_pd(in, either))) ^ 0xFu;
    }
    static V zero_where_either_zero(V a, V b, V c) {
        const V z = _mm256_setzero_pd();
        const V either = _mm256_or_pd(_mm256_cmp_pd(a, z, _CMP_EQ_OQ), _mm256_cmp_pd(b, z, _CMP_EQ_OQ));
        return _mm256_andnot_pd(either, c);
    }
    static void store_rows(double* p, V a, V b, V c, V d) {
        const V ab0 = _mm256_unpacklo_pd(a, b);  // a0 b0 a2 b2
        const V ab1 = _mm256_unpackhi_pd(a, b);  // a1 b1 a3 b3
        const V cd0 = _mm256_unpacklo_pd(c, d);  // c0 d0 c2 d2
        const V cd1 = _mm256_unpackhi_pd(c, d);  // c1 d1 c3 d3
        _mm256_storeu_pd(p, _mm256_permute2f128_pd(ab0, cd0, 0x20));
        _mm256_storeu_pd(p + 4, _mm256_permute2f128_pd(ab1, cd1, 0x20));
        _mm256_storeu_pd(p + 8, _mm256_permute2f128_pd(ab0, cd0, 0x31));
        _mm256_storeu_pd(p + 12, _mm256_permute2f128_pd(ab1, cd1, 0x31));
    }

    // Four rows of three: row j is (a_j, b_j, c_j), stored at p + 3 j.
    static void store_rows3(double* p, V a, V b, V c) {
        const V ab = _mm256_unpacklo_pd(a, b);                        // a0 b0 a2 b2
        const V ca = _mm256_unpacklo_pd(c, _mm256_permute_pd(a, 0x5));  // c0 a1 c2 a3
        const V bc = _mm256_unpackhi_pd(b, c);                        // b1 c1 b3 c3
        _mm256_storeu_pd(p, _mm256_insertf128_pd(ab, _mm256_castpd256_pd128(ca), 1));
        _mm256_storeu_pd(p + 4, _mm256_blend_pd(bc, ab, 0xC));
        _mm256_storeu_pd(p + 8, _mm256_permute2f128_pd(ca, bc, 0x31));
    }

    static double fma1(double a, double b, double c) {
        return _mm_cvtsd_f64(_mm_fmadd_sd(_mm_set_sd(a), _mm_set_sd(b), _mm_set_sd(c)));
    }
};

}  // namespace
}  // namespace tavelo::fast
