#include "tavelo/blocks/bollinger_state.hpp"

#include "tavelo/blocks/recentered_stretches.hpp"
#include "tavelo/blocks/stream_rows.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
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

}  // namespace

// The steps of bollinger_update with the window's state in locals, whole
// stretches between re-centrings side by side (recentered_run_stretches), and
// the rows written directly: a step of two stretches as two whole rows
// (rows2), streamed past the caches for an output too large for them.
void batch_bands(BollingerState& s, std::span<const double> x, std::span<double> out) {
    if (out.size() != 4 * x.size()) panic("batch_bands output must hold four values per input");
    const double n = static_cast<double>(s.period);
    const double multiplier = s.multiplier;
    double* const o = out.data();
    const f64x2 n2 = lanes::splat(n);
    const f64x2 mult2 = lanes::splat(multiplier);
    const bool stream = streams_rows(o, out.size(), 16);
    recentered_run_stretches<2>(
        s.sums, s.window, x,
        [&](std::size_t i, const RecenteredSums& sums, double) {
            double* row = o + 4 * i;
            const double d = sums.s1 / n;
            const double stddev = bollinger_stddev(sums, n);
            const double middle = sums.reference + d;
            const double w = multiplier * stddev;
            row[0] = middle + w;
            row[1] = middle;
            row[2] = middle - w;
            row[3] = stddev;
        },
        [&](std::size_t i0, std::size_t i1, const LaneMoments& sums, f64x2) {
            const f64x2 d = sums.s1 / n2;
            const f64x2 stddev = lanes::vsqrt(lane_variance(sums, n2));
            const f64x2 middle = sums.k + d;
            const f64x2 w = mult2 * stddev;
            rows2(o + 4 * i0, o + 4 * i1, middle + w, middle, middle - w, stddev, stream);
        },
        [&](std::size_t i) {
            double* row = o + 4 * i;
            row[0] = row[1] = row[2] = row[3] = MISSING;
        });
    if (stream) stream_rows_fence();
}

}  // namespace tavelo
