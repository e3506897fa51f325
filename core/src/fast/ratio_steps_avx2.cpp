// AVX2 bodies of the window-ratio short steps (levels 1 and 2): the short
// and mid windows' sums in one 256-bit vector and the long window's beside
// it, four UltimateOscillator answers to a division; Vortex's three sums and
// its spare in one vector, two rows to a division.
#include "ratio_levels.hpp"

#if TAVELO_FAST_X86
#include <immintrin.h>

#include <cmath>

#include "lane_types.hpp"
#include "ratio_bodies.hpp"

namespace tavelo::fast::avx2 {

namespace {

// UltimateOscillator's answers of steps k .. k + 3 from their sums.
[[gnu::always_inline]] inline void ultimate_four(const double* s, double* out) {
    // Window j's (b, t) of steps k, k + 1 in x and of k + 2, k + 3 in y;
    // the lanes come out in the step order 0, 2, 1, 3.
    f64x4 b[3], t[3];
    #pragma GCC unroll 3
    for (std::size_t j = 0; j < 3; ++j) {
        const __m256d x = _mm256_loadu2_m128d(s + 6 + 2 * j, s + 2 * j);
        const __m256d y = _mm256_loadu2_m128d(s + 18 + 2 * j, s + 12 + 2 * j);
        b[j] = f64x4(_mm256_unpacklo_pd(x, y));
        t[j] = f64x4(_mm256_unpackhi_pd(x, y));
    }
    const f64x4 u = ratios::ultimate_lanes(b, t);
    _mm256_storeu_pd(out, _mm256_permute4x64_pd(__m256d(u), _MM_SHUFFLE(3, 1, 2, 0)));
}

// Vortex's rows of steps k and k + 1 from their sums.
[[gnu::always_inline]] inline void vortex_two(const double* s, double* out) {
    const __m256d a = _mm256_loadu_pd(s), b = _mm256_loadu_pd(s + 4);
    const __m256d num = _mm256_permute2f128_pd(a, b, 0x20);
    const __m256d tr = _mm256_movedup_pd(_mm256_permute2f128_pd(a, b, 0x31));
    const __m256d q = _mm256_div_pd(num, tr);
    _mm256_storeu_pd(out, _mm256_andnot_pd(_mm256_cmp_pd(tr, _mm256_setzero_pd(), _CMP_EQ_OQ), q));
}

}  // namespace

void ultimate_steps(const double* pairs, std::size_t m, const RatioLeaving& leaving,
                    RatioCarry& carry, double* scratch, double* out, RatioRare rare,
                    const void* ctx, const RatioAhead& ahead) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d ratio01 = _mm256_loadu_pd(carry.watch);
    const __m128d ratio2 = _mm_loadu_pd(carry.watch + 4);
    __m256d s01 = _mm256_loadu_pd(carry.sum);
    __m128d s2 = _mm_loadu_pd(carry.sum + 4);
    __m256i z01 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(carry.nonzero_less_one));
    __m128i z2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(carry.nonzero_less_one + 4));
    std::size_t k = 0;
    while (k < m) {
        std::size_t e0, e1, e2;
        const double* q0 = ratios::leaving_at<2>(leaving, pairs, 0, k, m, e0);
        const double* q1 = ratios::leaving_at<2>(leaving, pairs, 1, k, m, e1);
        const double* q2 = ratios::leaving_at<2>(leaving, pairs, 2, k, m, e2);
        const std::size_t end = ratios::least(ratios::least(e0, e1), e2);
        for (; k < end; ++k, q0 += 2, q1 += 2, q2 += 2) {
            ratios::fetch_ahead(ahead, k);
            // The pair enters every window: (sum + new) - old.
            const __m256d t = _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(pairs + 2 * k));
            const __m256d o01 = _mm256_loadu2_m128d(q1, q0);
            const __m128d o2 = _mm_loadu_pd(q2);
            s01 = _mm256_sub_pd(_mm256_add_pd(s01, t), o01);
            s2 = _mm_sub_pd(_mm_add_pd(s2, _mm256_castpd256_pd128(t)), o2);
            // The counts: a non-zero term's mask is all ones, -1.
            const __m256i enters = _mm256_castpd_si256(_mm256_cmp_pd(t, zero, _CMP_NEQ_UQ));
            z01 = _mm256_sub_epi64(
                _mm256_add_epi64(z01, _mm256_castpd_si256(_mm256_cmp_pd(o01, zero, _CMP_NEQ_UQ))),
                enters);
            const __m128i leaves2 = _mm_castpd_si128(_mm_cmpneq_pd(o2, _mm_setzero_pd()));
            z2 = _mm_sub_epi64(_mm_add_epi64(z2, leaves2), _mm256_castsi256_si128(enters));
            // The rare lanes: a term that left dwarfing its sum, a count below 0.
            const __m256d r01 =
                _mm256_or_pd(_mm256_cmp_pd(o01, _mm256_mul_pd(ratio01, s01), _CMP_GE_OQ),
                             _mm256_castsi256_pd(z01));
            const __m128d r2 =
                _mm_or_pd(_mm_cmpge_pd(o2, _mm_mul_pd(ratio2, s2)),
                          _mm_castsi128_pd(z2));
            if ((_mm256_movemask_pd(r01) | _mm_movemask_pd(r2)) != 0) [[unlikely]] {
                _mm256_storeu_pd(carry.sum, s01);
                _mm_storeu_pd(carry.sum + 4, s2);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(carry.nonzero_less_one), z01);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(carry.nonzero_less_one + 4), z2);
                double old[6];
                _mm256_storeu_pd(old, o01);
                _mm_storeu_pd(old + 4, o2);
                rare(ctx, k, carry, old);
                s01 = _mm256_loadu_pd(carry.sum);
                s2 = _mm_loadu_pd(carry.sum + 4);
            }
            double* const at = scratch + 6 * k;
            _mm256_storeu_pd(at, s01);
            _mm_storeu_pd(at + 4, s2);
            // The answers run a group of four behind.
            if ((k & 3) == 3) ultimate_four(at - 18, out + k - 3);
        }
    }
    for (k = m & ~std::size_t{3}; k < m; ++k) out[k] = ratios::ultimate_one(scratch + 6 * k);
    _mm256_storeu_pd(carry.sum, s01);
    _mm_storeu_pd(carry.sum + 4, s2);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(carry.nonzero_less_one), z01);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(carry.nonzero_less_one + 4), z2);
}

namespace {

// Vortex's steps k .. end - 1 with the leaving entries Stride doubles apart
// from q on.
template <std::size_t Stride>
[[gnu::always_inline]] inline void vortex_run(const double* terms, std::size_t& k,
                                              std::size_t end, const double* q, __m256d& s,
                                              __m256i& z, RatioCarry& carry, double* scratch,
                                              double* out, RatioRare rare, const void* ctx,
                                              const RatioAhead& ahead) {
    const __m256d zero = _mm256_setzero_pd();
    const __m256d ratio = _mm256_loadu_pd(carry.watch);
    for (; k < end; ++k, q += Stride) {
        ratios::fetch_ahead(ahead, k);
        const __m256d t = _mm256_loadu_pd(terms + 4 * k);
        // The ring's entries have three terms: the spare lane takes 0.
        const __m256d o =
            Stride == 4 ? _mm256_loadu_pd(q)
                        : _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(q)),
                                               _mm_load_sd(q + 2), 1);
        s = _mm256_add_pd(_mm256_sub_pd(s, o), t);
        z = _mm256_sub_epi64(
            _mm256_add_epi64(z, _mm256_castpd_si256(_mm256_cmp_pd(o, zero, _CMP_NEQ_UQ))),
            _mm256_castpd_si256(_mm256_cmp_pd(t, zero, _CMP_NEQ_UQ)));
        const __m256d r = _mm256_or_pd(_mm256_cmp_pd(o, _mm256_mul_pd(ratio, s), _CMP_GE_OQ),
                                       _mm256_castsi256_pd(z));
        if (_mm256_movemask_pd(r) != 0) [[unlikely]] {
            _mm256_storeu_pd(carry.sum, s);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(carry.nonzero_less_one), z);
            double old[4];
            _mm256_storeu_pd(old, o);
            rare(ctx, k, carry, old);
            s = _mm256_loadu_pd(carry.sum);
        }
        double* const at = scratch + 4 * k;
        _mm256_storeu_pd(at, s);
        // The rows run a pair of steps behind.
        if ((k & 1) == 1) vortex_two(at - 4, out + 2 * (k - 1));
    }
}

}  // namespace

void vortex_steps(const double* terms, std::size_t m, const RatioLeaving& leaving,
                  RatioCarry& carry, double* scratch, double* out, RatioRare rare,
                  const void* ctx, const RatioAhead& ahead) {
    __m256d s = _mm256_loadu_pd(carry.sum);
    __m256i z = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(carry.nonzero_less_one));
    std::size_t k = 0;
    const std::size_t a = ratios::least(leaving.ring_a_n[0], m),
                      b = ratios::least(leaving.ring_n[0], m);
    vortex_run<3>(terms, k, a, leaving.ring_a[0], s, z, carry, scratch, out, rare, ctx, ahead);
    vortex_run<3>(terms, k, b, leaving.ring_b[0], s, z, carry, scratch, out, rare, ctx, ahead);
    if (k < m)
        vortex_run<4>(terms, k, m, terms + 4 * (k - leaving.lag[0]), s, z, carry, scratch, out,
                      rare, ctx, ahead);
    if (m & 1) ratios::vortex_one(scratch + 4 * (m - 1), out + 2 * (m - 1));
    _mm256_storeu_pd(carry.sum, s);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(carry.nonzero_less_one), z);
}

namespace {

constexpr double SMALL_INPUT = 1e299;  // the batches' SMALL_INPUT

// The candle checks of four bars joined to ok: low <= close <= high, high
// at most SMALL_INPUT and low at least -SMALL_INPUT (so both are finite).
[[gnu::always_inline]] inline __m256d bars_ok(__m256d ok, __m256d h, __m256d l, __m256d c) {
    const __m256d a =
        _mm256_and_pd(_mm256_cmp_pd(l, c, _CMP_LE_OQ), _mm256_cmp_pd(c, h, _CMP_LE_OQ));
    const __m256d b = _mm256_and_pd(_mm256_cmp_pd(h, _mm256_set1_pd(SMALL_INPUT), _CMP_LE_OQ),
                                    _mm256_cmp_pd(l, _mm256_set1_pd(-SMALL_INPUT), _CMP_GE_OQ));
    return _mm256_and_pd(ok, _mm256_and_pd(a, b));
}
inline bool bar_ok(double h, double l, double c) {
    return (l <= c) & (c <= h) & (h <= SMALL_INPUT) & (l >= -SMALL_INPUT);
}
__m256d abs4(__m256d a) { return _mm256_andnot_pd(_mm256_set1_pd(-0.0), a); }

// UltimateOscillator's pair of one bar: pc < l ? pc : l and pc > h ? pc : h
// for the true low and high (the processor's min and max give just these).
inline void ultimate_pair(double h, double l, double c, double pc, double* out) {
    const double true_low = pc < l ? pc : l;
    const double true_high = pc > h ? pc : h;
    out[0] = c - true_low;
    out[1] = true_high - true_low;
}

// Vortex's terms of one bar; a larger-of is a > b ? a : b, as the processor's max.
inline void vortex_entry(double h, double l, double ph, double pl, double pc, double* out) {
    const auto larger = [](double a, double b) { return a > b ? a : b; };
    out[0] = std::fabs(h - pl);
    out[1] = std::fabs(l - ph);
    out[2] = larger(larger(h - l, std::fabs(h - pc)), std::fabs(l - pc));
    out[3] = 0.0;
}

}  // namespace

bool ultimate_terms(const double* h, const double* l, const double* c, std::size_t m, double pc,
                    double* pairs) {
    bool good = bar_ok(h[0], l[0], c[0]);
    ultimate_pair(h[0], l[0], c[0], pc, pairs);
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    std::size_t k = 1;
    for (; m - k >= 4; k += 4) {
        const __m256d hi = _mm256_loadu_pd(h + k), lo = _mm256_loadu_pd(l + k),
                      cl = _mm256_loadu_pd(c + k), p = _mm256_loadu_pd(c + k - 1);
        ok = bars_ok(ok, hi, lo, cl);
        const __m256d true_low = _mm256_min_pd(p, lo), true_high = _mm256_max_pd(p, hi);
        const __m256d bp = _mm256_sub_pd(cl, true_low), tr = _mm256_sub_pd(true_high, true_low);
        const __m256d a = _mm256_unpacklo_pd(bp, tr), b = _mm256_unpackhi_pd(bp, tr);
        _mm256_storeu_pd(pairs + 2 * k, _mm256_permute2f128_pd(a, b, 0x20));
        _mm256_storeu_pd(pairs + 2 * k + 4, _mm256_permute2f128_pd(a, b, 0x31));
    }
    good &= _mm256_movemask_pd(ok) == 0xF;
    for (; k < m; ++k) {
        good &= bar_ok(h[k], l[k], c[k]);
        ultimate_pair(h[k], l[k], c[k], c[k - 1], pairs + 2 * k);
    }
    return good;
}

bool vortex_terms(const double* h, const double* l, const double* c, std::size_t m, double ph,
                  double pl, double pc, double* terms) {
    bool good = bar_ok(h[0], l[0], c[0]);
    vortex_entry(h[0], l[0], ph, pl, pc, terms);
    __m256d ok = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
    const __m256d zero = _mm256_setzero_pd();
    std::size_t k = 1;
    for (; m - k >= 4; k += 4) {
        const __m256d hi = _mm256_loadu_pd(h + k), lo = _mm256_loadu_pd(l + k),
                      cl = _mm256_loadu_pd(c + k);
        const __m256d p_h = _mm256_loadu_pd(h + k - 1), p_l = _mm256_loadu_pd(l + k - 1),
                      p_c = _mm256_loadu_pd(c + k - 1);
        ok = bars_ok(ok, hi, lo, cl);
        const __m256d up = abs4(_mm256_sub_pd(hi, p_l)), down = abs4(_mm256_sub_pd(lo, p_h));
        const __m256d range =
            _mm256_max_pd(_mm256_max_pd(_mm256_sub_pd(hi, lo), abs4(_mm256_sub_pd(hi, p_c))),
                          abs4(_mm256_sub_pd(lo, p_c)));
        // Four rows (VM+, VM-, TR, 0).
        const __m256d a = _mm256_unpacklo_pd(up, down), b = _mm256_unpackhi_pd(up, down);
        const __m256d e = _mm256_unpacklo_pd(range, zero), f = _mm256_unpackhi_pd(range, zero);
        double* const at = terms + 4 * k;
        _mm256_storeu_pd(at, _mm256_permute2f128_pd(a, e, 0x20));
        _mm256_storeu_pd(at + 4, _mm256_permute2f128_pd(b, f, 0x20));
        _mm256_storeu_pd(at + 8, _mm256_permute2f128_pd(a, e, 0x31));
        _mm256_storeu_pd(at + 12, _mm256_permute2f128_pd(b, f, 0x31));
    }
    good &= _mm256_movemask_pd(ok) == 0xF;
    for (; k < m; ++k) {
        good &= bar_ok(h[k], l[k], c[k]);
        vortex_entry(h[k], l[k], h[k - 1], l[k - 1], c[k - 1], terms + 4 * k);
    }
    return good;
}

}  // namespace tavelo::fast::avx2
#endif
