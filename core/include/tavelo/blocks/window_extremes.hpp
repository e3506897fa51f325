// Sliding-window extremes of a column by doubling: windows of 4 values from
// the column, windows of 8, 16, ... each the better of two of the size before,
// and every window of w values the better of two to four of those (the last
// one ending at the window's end, overlapping its neighbour), each step one
// branch-free vector pass over a chunk of the column. "Better" is the running
// extreme's own choice between an older and a newer value (the newer takes
// the older's place when strictly beyond it, or, with ties to the newest,
// also when equal), which is associative and keeps its choice when a value is
// compared twice: every way of cutting a window answers the oldest (or
// newest) of its extreme values, -0.0 and 0.0 counting as equal, and the
// value answered is the one that bar holds, exactly as a scan from the oldest
// value finds it. The values must not be NaN (the callers' checks keep them
// out). Every processor level answers the same values (only selections, no
// arithmetic).
#pragma once

#include <cstddef>

#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/blocks/window_extremes_body.hpp"
#include "tavelo/fast/framework.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__) || defined(_M_IX86)
#define TAVELO_EXTREMES_AVX2 1
#else
#define TAVELO_EXTREMES_AVX2 0
#endif

namespace tavelo {

namespace detail {

#if defined(__SSE2__)
struct ExtremeLanes {
    using V = __m128d;
    static constexpr std::size_t W = 2;
    static V load(const double* p) { return _mm_loadu_pd(p); }
    static void store(double* p, V a) { _mm_storeu_pd(p, a); }
    static V max(V a, V b) { return _mm_max_pd(a, b); }
    static V min(V a, V b) { return _mm_min_pd(a, b); }
    static V gt(V a, V b) { return _mm_cmpgt_pd(a, b); }
    static V ge(V a, V b) { return _mm_cmpge_pd(a, b); }
    static V lt(V a, V b) { return _mm_cmplt_pd(a, b); }
    static V le(V a, V b) { return _mm_cmple_pd(a, b); }
    static V pick(V m, V a, V b) { return _mm_or_pd(_mm_and_pd(m, a), _mm_andnot_pd(m, b)); }
};
#else
struct ExtremeLanes {
    using V = double;
    static constexpr std::size_t W = 1;
    static V load(const double* p) { return *p; }
    static void store(double* p, V a) { *p = a; }
    static V max(V a, V b) { return a > b ? a : b; }
    static V min(V a, V b) { return a < b ? a : b; }
    static V gt(V a, V b) { return a > b ? 1.0 : 0.0; }
    static V ge(V a, V b) { return a >= b ? 1.0 : 0.0; }
    static V lt(V a, V b) { return a < b ? 1.0 : 0.0; }
    static V le(V a, V b) { return a <= b ? 1.0 : 0.0; }
    static V pick(V m, V a, V b) { return m != 0.0 ? a : b; }
};
#endif

}  // namespace detail

#if TAVELO_EXTREMES_AVX2
namespace fast::avx2 {
// window_extremes_chunk with AVX2 (for processor level 1 and above only);
// side = 2 * Highest + Newest.
void window_extremes_chunk(unsigned side, const double* x, std::size_t m, std::size_t w,
                           double* out, double* work, double* out_at, double* work_at);
// window_extremes_both_chunk with AVX2.
void window_extremes_both_chunk(bool newest, const double* x, std::size_t m, std::size_t w,
                                double* hi, double* lo, double* work_h, double* work_l);
// window_extremes_mapped_chunk with AVX2; side = 2 * high's Newest + low's.
void window_extremes_mapped_chunk(unsigned side, const ExtremesMap& map,
                                  const double* xh, const double* xl, std::size_t m,
                                  std::size_t w, double* work_h, double* work_l);
// Whether the n bars of high, low and close columns all pass the candle
// checks with the close in the open's place (hlc_bar_passes), with AVX2.
bool hlc_columns_pass(const double* h, const double* l, const double* c, std::size_t n);
}  // namespace fast::avx2
#endif

// fast::avx2::hlc_columns_pass at the levels that have it; false (nothing
// checked) at the others.
inline bool hlc_columns_pass(int level, const double* h, const double* l, const double* c,
                             std::size_t n) {
#if TAVELO_EXTREMES_AVX2
    if (level >= 1) return fast::avx2::hlc_columns_pass(h, l, c, n);
#endif
    (void)level, (void)h, (void)l, (void)c, (void)n;
    return false;
}


// The highest of the m windows xh[k .. k + w) and the lowest of xl[k .. k +
// w) (each side with its own tie rule, 1 <= w <= DOUBLING_WINDOW, m <=
// DOUBLING_CHUNK) mapped by `map` into map.out without being stored; work_h
// and work_l hold DOUBLING_SPAN values each. Answers false (nothing done) at
// the levels without it: the caller then takes the extremes and maps them.
template <bool HighNewest, bool LowNewest>
bool window_extremes_mapped_chunk(int level, const ExtremesMap& map, const double* xh,
                                  const double* xl, std::size_t m, std::size_t w, double* work_h,
                                  double* work_l) {
#if TAVELO_EXTREMES_AVX2
    if (level >= 1) {
        fast::avx2::window_extremes_mapped_chunk(2 * unsigned{HighNewest} + unsigned{LowNewest},
                                                 map, xh, xl, m, w, work_h, work_l);
        return true;
    }
#endif
    (void)level, (void)map, (void)xh, (void)xl, (void)m, (void)w, (void)work_h, (void)work_l;
    return false;
}

// The extremes of the m windows x[k .. k + w), k < m (x holds m + w - 1
// values; 1 <= w <= DOUBLING_WINDOW, m <= DOUBLING_CHUNK): out[k] is the value
// the running extreme with the given tie rule holds for that window, and with
// out_at given, out_at[k] the offset of its bar from x[k] (as a double). work
// (and work_at when out_at is given) hold DOUBLING_SPAN values each. `level`
// is cpu_level().
template <bool Highest, bool Newest>
void window_extremes_chunk(int level, const double* x, std::size_t m, std::size_t w,
                           double* out, double* work, double* out_at = nullptr,
                           double* work_at = nullptr) {
#if TAVELO_EXTREMES_AVX2
    if (level >= 1) {
        fast::avx2::window_extremes_chunk(2 * unsigned{Highest} + unsigned{Newest}, x, m, w, out,
                                          work, out_at, work_at);
        return;
    }
#endif
    (void)level;
    detail::DoublingPasses<detail::ExtremeLanes, Highest, Newest>::chunk(x, m, w, out, work,
                                                                         out_at, work_at);
}

// window_extremes_chunk of both sides of one column x with the same tie rule:
// hi[k] and lo[k] the highest and the lowest of x[k .. k + w) (work_h and
// work_l hold DOUBLING_SPAN values each), reading x once for both.
template <bool Newest>
void window_extremes_both_chunk(int level, const double* x, std::size_t m, std::size_t w,
                                double* hi, double* lo, double* work_h, double* work_l) {
#if TAVELO_EXTREMES_AVX2
    if (level >= 1) {
        fast::avx2::window_extremes_both_chunk(Newest, x, m, w, hi, lo, work_h, work_l);
        return;
    }
#endif
    (void)level;
    detail::DoublingBoth<detail::ExtremeLanes, Newest>::chunk(x, m, w, hi, lo, work_h, work_l);
}

// out[j] = f(at) for j < m: two at a time (at a BarPair, f answering a
// detail::f64x2 of both), the last one alone (at a std::size_t, f answering a
// double). For the owners' formulas over a chunk's extremes.
// f is taken by value, so what it captures stays in registers.
template <class F>
void lanes_map(std::size_t m, double* out, F f) {
    std::size_t j = 0;
    for (; j + 2 <= m; j += 2) detail::lanes_store(out + j, f(BarPair{j}));
    if (j < m) out[j] = f(j);
}

}  // namespace tavelo
