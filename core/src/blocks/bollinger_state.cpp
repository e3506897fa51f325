// The 256-bit vectors of the group functions never cross a call boundary of
// baseline code (the AVX2 body inlines everything it calls), so the warning
// about their argument passing does not apply (from here to the end of the
// file, the shared group headers included).
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tavelo/blocks/bollinger_state.hpp"

#include "tavelo/blocks/recentered_groups.hpp"
#include "tavelo/blocks/recentered_stretches.hpp"
#include "tavelo/blocks/stream_rows.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if TAVELO_FMA_LEVEL
#include <immintrin.h>
#endif

namespace tavelo {

namespace {

// The rows {a[g], b[g], c[g], e[g]} of two bars (lanes g = 0, 1) to r0 and r1.
inline void rows2(double* r0, double* r1, f64x2 a, f64x2 b, f64x2 c, f64x2 e, bool stream) {
#if defined(__SSE2__)
    const __m128d a_ = reinterpret_cast<__m128d>(a), b_ = reinterpret_cast<__m128d>(b);
    const __m128d c_ = reinterpret_cast<__m128d>(c), e_ = reinterpret_cast<__m128d>(e);
    const __m128d ab0 = _mm_unpacklo_pd(a_, b_), ab1 = _mm_unpackhi_pd(a_, b_);
    const __m128d ce0 = _mm_unpacklo_pd(c_, e_), ce1 = _mm_unpackhi_pd(c_, e_);
    if (stream) {
        _mm_stream_pd(r0, ab0);
        _mm_stream_pd(r0 + 2, ce0);
        _mm_stream_pd(r1, ab1);
        _mm_stream_pd(r1 + 2, ce1);
    } else {
        _mm_storeu_pd(r0, ab0);
        _mm_storeu_pd(r0 + 2, ce0);
        _mm_storeu_pd(r1, ab1);
        _mm_storeu_pd(r1 + 2, ce1);
    }
#else
    (void)stream;
    lanes::store(r0, r1, a);
    lanes::store(r0 + 1, r1 + 1, b);
    lanes::store(r0 + 2, r1 + 2, c);
    lanes::store(r0 + 3, r1 + 3, e);
#endif
}

#if TAVELO_FMA_LEVEL
// The rows of a step of four stretches: lane w is input i0 + w n, its row
// {upper, middle, lower, stddev} formed from the four lanes' values by
// interleaving them (the rows as two 16-byte halves, streamed or stored).
struct BandRowsFours {
    double* o;
    std::size_t n;
    double dn, multiplier;
    bool stream;
    [[gnu::target("avx2")]] void operator()(std::size_t i0, const MomentLanes<f64x4>& s) const {
        const f64x4 n4 = {dn, dn, dn, dn};
        const f64x4 d = s.s1 / n4;
        // wide_variance of the four lanes, then its root.
        const f64x4 var = wide_variance(s, n4);
        const f64x4 stddev = reinterpret_cast<f64x4>(_mm256_sqrt_pd(reinterpret_cast<__m256d>(var)));
        const f64x4 middle = s.k + d;
        const f64x4 w = f64x4{multiplier, multiplier, multiplier, multiplier} * stddev;
        const __m256d up = reinterpret_cast<__m256d>(middle + w);
        const __m256d mid = reinterpret_cast<__m256d>(middle);
        const __m256d lo = reinterpret_cast<__m256d>(middle - w);
        const __m256d sd = reinterpret_cast<__m256d>(stddev);
        // t0 = {up0, mid0, up2, mid2}, t1 = {up1, mid1, up3, mid3}, t2 and t3
        // the same of lower and stddev.
        const __m256d t0 = _mm256_unpacklo_pd(up, mid), t1 = _mm256_unpackhi_pd(up, mid);
        const __m256d t2 = _mm256_unpacklo_pd(lo, sd), t3 = _mm256_unpackhi_pd(lo, sd);
        double* const r0 = o + 4 * i0;
        double* const r1 = r0 + 4 * n;
        double* const r2 = r1 + 4 * n;
        double* const r3 = r2 + 4 * n;
        if (stream) {
            _mm_stream_pd(r0, _mm256_castpd256_pd128(t0));
            _mm_stream_pd(r0 + 2, _mm256_castpd256_pd128(t2));
            _mm_stream_pd(r1, _mm256_castpd256_pd128(t1));
            _mm_stream_pd(r1 + 2, _mm256_castpd256_pd128(t3));
            _mm_stream_pd(r2, _mm256_extractf128_pd(t0, 1));
            _mm_stream_pd(r2 + 2, _mm256_extractf128_pd(t2, 1));
            _mm_stream_pd(r3, _mm256_extractf128_pd(t1, 1));
            _mm_stream_pd(r3 + 2, _mm256_extractf128_pd(t3, 1));
        } else {
            _mm256_storeu_pd(r0, _mm256_permute2f128_pd(t0, t2, 0x20));
            _mm256_storeu_pd(r1, _mm256_permute2f128_pd(t1, t3, 0x20));
            _mm256_storeu_pd(r2, _mm256_permute2f128_pd(t0, t2, 0x31));
            _mm256_storeu_pd(r3, _mm256_permute2f128_pd(t1, t3, 0x31));
        }
    }
};
#endif

// The steps of bollinger_update with the window's state in locals, whole
// stretches between re-centrings side by side (recentered_run_groups: groups
// of four stretches in two-lane vectors, or with Fours in one 256-bit
// vector), and the rows written directly: a step of two stretches as two
// whole rows (rows2), streamed past the caches for an output too large for
// them.
template <bool Fours>
[[gnu::always_inline]] inline void bands_run(BollingerState& s, std::span<const double> x,
                                             double* const o, bool stream) {
    const double n = static_cast<double>(s.period);
    const double multiplier = s.multiplier;
    const f64x2 n2 = lanes::splat(n);
    const f64x2 mult2 = lanes::splat(multiplier);
    const auto one = [&](std::size_t i, const RecenteredSums& sums, double) {
        double* row = o + 4 * i;
        const double d = sums.s1 / n;
        const double stddev = bollinger_stddev(sums, n);
        const double middle = sums.reference + d;
        const double w = multiplier * stddev;
        row[0] = middle + w;
        row[1] = middle;
        row[2] = middle - w;
        row[3] = stddev;
    };
    const auto two = [&](std::size_t i0, std::size_t i1, const LaneMoments& sums, f64x2) {
        const f64x2 d = sums.s1 / n2;
        const f64x2 stddev = lanes::vsqrt(lane_variance(sums, n2));
        const f64x2 middle = sums.k + d;
        const f64x2 w = mult2 * stddev;
        rows2(o + 4 * i0, o + 4 * i1, middle + w, middle, middle - w, stddev, stream);
    };
    const auto missing = [&](std::size_t i) {
        double* row = o + 4 * i;
        row[0] = row[1] = row[2] = row[3] = MISSING;
    };
#if TAVELO_FMA_LEVEL
    if constexpr (Fours) {
        recentered_run_groups<2, f64x4, 1>(s.sums, s.window, x, one,
                                           BandRowsFours{o, s.window.capacity(), n, multiplier,
                                                         stream},
                                           two, missing);
        return;
    }
#endif
    const auto twos = [&](std::size_t i0, const LaneMoments& sums) {
        two(i0, i0 + s.period, sums, sums.k);
    };
    recentered_run_groups<2, f64x2, 2>(s.sums, s.window, x, one, twos, two, missing);
}

#if TAVELO_FMA_LEVEL
[[gnu::target("avx2"), gnu::flatten, gnu::noinline]] void bands_fours(BollingerState& s,
                                                                      std::span<const double> x,
                                                                      double* o, bool stream) {
    bands_run<true>(s, x, o, stream);
}
#endif

}  // namespace

void batch_bands(BollingerState& s, std::span<const double> x, std::span<double> out) {
    if (out.size() != 4 * x.size()) panic("batch_bands output must hold four values per input");
    double* const o = out.data();
    const bool stream = streams_rows(o, out.size(), 16);
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1)
        bands_fours(s, x, o, stream);
    else
#endif
        bands_run<false>(s, x, o, stream);
    if (stream) stream_rows_fence();
}

}  // namespace tavelo
