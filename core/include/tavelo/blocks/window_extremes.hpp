// Sliding-window extremes of a column by doubling: the extreme of every window
// of w values is the better of two overlapping windows of L values (L the
// largest power of two <= w), and a window of 2s values the better of its two
// halves of s values, so each window length is one branch-free vector pass
// over the column. "Better" is the running extreme's own choice between an
// older and a newer value (the newer takes the older's place when strictly
// beyond it, or, with ties to the newest, also when equal), which is
// associative: every way of cutting a window answers the oldest (or newest)
// of its extreme values, -0.0 and 0.0 counting as equal, and the value
// answered is the one that bar holds, exactly as a scan from the oldest value
// finds it. The values must not be NaN (the callers' checks keep them out).
//
// With `Index`, each extreme comes with the offset (a double) of the bar
// holding it from the window's oldest bar.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavelo {

// The longest window the doubling answers (log2 of it passes); the callers
// take their running or blocked scans beyond it.
inline constexpr std::size_t DOUBLING_WINDOW = 128;
// Windows answered per call of window_extremes_chunk.
inline constexpr std::size_t DOUBLING_CHUNK = 512;
// Values a chunk's work arrays hold.
inline constexpr std::size_t DOUBLING_SPAN = DOUBLING_CHUNK + DOUBLING_WINDOW;

namespace detail {

// 0.0, 1.0, 2.0, ...: the offsets of the values of a chunk.
struct DoublingOffsets {
    double at[DOUBLING_SPAN];
    constexpr DoublingOffsets() : at() {
        for (std::size_t j = 0; j < DOUBLING_SPAN; ++j) at[j] = static_cast<double>(j);
    }
};
inline constexpr DoublingOffsets DOUBLING_OFFSETS{};

// Whether the newer value n takes the older value o's place.
template <bool Highest, bool Newest>
inline bool newer_takes(double n, double o) {
    if constexpr (Highest) {
        if constexpr (Newest) return n >= o;
        else return n > o;
    } else {
        if constexpr (Newest) return n <= o;
        else return n < o;
    }
}

#if defined(__SSE2__)
// The same on two lanes: the chosen values, and the lanes where the newer took.
template <bool Highest, bool Newest>
inline __m128d newer_or_older(__m128d o, __m128d n) {
    // max(a, b) is a > b ? a : b and min(a, b) a < b ? a : b: b on ties (no NaN here).
    const __m128d a = Newest ? o : n;
    const __m128d b = Newest ? n : o;
    return Highest ? _mm_max_pd(a, b) : _mm_min_pd(a, b);
}
template <bool Highest, bool Newest>
inline __m128d newer_takes_lanes(__m128d o, __m128d n) {
    if constexpr (Highest) return Newest ? _mm_cmpge_pd(n, o) : _mm_cmpgt_pd(n, o);
    else return Newest ? _mm_cmple_pd(n, o) : _mm_cmplt_pd(n, o);
}
inline __m128d pick_lanes(__m128d m, __m128d a, __m128d b) {
    return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b));
}
#endif

// dst[j] = better of a[j] (older) and b[j] (newer), j < m; dst may be a.
template <bool Highest, bool Newest>
inline void better_of(const double* a, const double* b, std::size_t m, double* dst) {
    std::size_t j = 0;
#if defined(__SSE2__)
    for (; j + 2 <= m; j += 2) {
        const __m128d o = _mm_loadu_pd(a + j);
        const __m128d n = _mm_loadu_pd(b + j);
        _mm_storeu_pd(dst + j, newer_or_older<Highest, Newest>(o, n));
    }
#endif
    for (; j < m; ++j) dst[j] = newer_takes<Highest, Newest>(b[j], a[j]) ? b[j] : a[j];
}

// The same with the offsets of the holders: at[j] from a, bt[j] from b.
template <bool Highest, bool Newest>
inline void better_of_at(const double* a, const double* at, const double* b, const double* bt,
                         std::size_t m, double* dst, double* dst_at) {
    std::size_t j = 0;
#if defined(__SSE2__)
    for (; j + 2 <= m; j += 2) {
        const __m128d o = _mm_loadu_pd(a + j);
        const __m128d n = _mm_loadu_pd(b + j);
        const __m128d t = newer_takes_lanes<Highest, Newest>(o, n);
        const __m128d oa = _mm_loadu_pd(at + j);
        const __m128d na = _mm_loadu_pd(bt + j);
        _mm_storeu_pd(dst + j, newer_or_older<Highest, Newest>(o, n));
        _mm_storeu_pd(dst_at + j, pick_lanes(t, na, oa));
    }
#endif
    for (; j < m; ++j) {
        const bool t = newer_takes<Highest, Newest>(b[j], a[j]);
        const double v = t ? b[j] : a[j];
        dst_at[j] = t ? bt[j] : at[j];
        dst[j] = v;
    }
}

}  // namespace detail

// The extremes of the m windows x[k .. k + w), k < m (x holds m + w - 1
// values; 1 <= w <= DOUBLING_WINDOW, m <= DOUBLING_CHUNK): out[k] is the value
// the running extreme with the given tie rule holds for that window, and with
// out_at given, out_at[k] the offset of its bar from x[k]. work (and work_at
// when out_at is given) hold DOUBLING_SPAN values each.
template <bool Highest, bool Newest>
void window_extremes_chunk(const double* x, std::size_t m, std::size_t w, double* out,
                           double* work, double* out_at = nullptr, double* work_at = nullptr) {
    using detail::better_of;
    using detail::better_of_at;
    if (w == 1) {
        for (std::size_t k = 0; k < m; ++k) out[k] = x[k];
        if (out_at)
            for (std::size_t k = 0; k < m; ++k) out_at[k] = 0.0;
        return;
    }
    // After the pass for s, work[j] is the extreme of x[j .. j + 2s), its
    // holder at work_at[j] (an offset from x[0]); cnt windows of 2s are held.
    std::size_t cnt = m + w - 2;
    std::size_t s = 1;
    const double* at0 = detail::DOUBLING_OFFSETS.at;
    if (out_at) better_of_at<Highest, Newest>(x, at0, x + 1, at0 + 1, cnt, work, work_at);
    else better_of<Highest, Newest>(x, x + 1, cnt, work);
    while (4 * s <= w) {
        s *= 2;
        cnt -= s;
        if (out_at)
            better_of_at<Highest, Newest>(work, work_at, work + s, work_at + s, cnt, work, work_at);
        else better_of<Highest, Newest>(work, work + s, cnt, work);
    }
    // work holds windows of L = 2s values; a window of w is two of them.
    const std::size_t d = w - 2 * s;
    if (!out_at) {
        better_of<Highest, Newest>(work, work + d, m, out);
        return;
    }
    better_of_at<Highest, Newest>(work, work_at, work + d, work_at + d, m, out, out_at);
    for (std::size_t k = 0; k < m; ++k) out_at[k] -= at0[k];
}

}  // namespace tavelo
