// The bar checks of the column batches, made cheap: bars are checked a chunk at
// a time with branch-free tests, two neighbouring bars per vector operation, so
// the check runs while the chunk is in cache; the chunk is fed only once every
// bar of it passed. A chunk with a bad bar is fed up to that bar. The effect is
// exactly a check before each bar.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavelo {

// Bars checked together before any of them is fed.
inline constexpr std::size_t BAR_CHUNK = 256;

namespace detail {

using f64x2 = double __attribute__((vector_size(16)));
using m64x2 = decltype(f64x2{} == f64x2{});

// The pass/fail lanes of two bars: all ones where the bar passed. On x86 the
// tests below are the processor's own compare-and-mask operations; GCC's
// generic vector comparisons give boolean vectors that it turns back into
// integers lane by lane whenever a loop carries them, which made the checks
// several times dearer than the loads they follow.
#if defined(__SSE2__)
using lane_mask = __m128d;
inline lane_mask lanes_finite(f64x2 x) {
    const __m128d z = _mm_setzero_pd();
    return _mm_cmpeq_pd(_mm_mul_pd(__m128d(x), z), z);
}
inline lane_mask lanes_le(f64x2 a, f64x2 b) { return _mm_cmple_pd(__m128d(a), __m128d(b)); }
inline lane_mask lanes_ge(f64x2 a, double b) { return _mm_cmpge_pd(__m128d(a), _mm_set1_pd(b)); }
inline lane_mask lanes_and(lane_mask a, lane_mask b) { return _mm_and_pd(a, b); }
// A check written with the generic vector comparisons (correct, only slower).
inline lane_mask lanes_and(lane_mask a, m64x2 b) {
    return _mm_and_pd(a, reinterpret_cast<__m128d>(b));
}
inline lane_mask lanes_all() { return _mm_castsi128_pd(_mm_set1_epi32(-1)); }
inline lane_mask lanes_of(bool a, bool b) {
    return _mm_castsi128_pd(_mm_set_epi64x(-static_cast<long long>(b), -static_cast<long long>(a)));
}
inline bool lanes_pass(lane_mask m) { return _mm_movemask_pd(m) == 3; }
inline lane_mask lanes_ne(f64x2 a, double b) { return _mm_cmpneq_pd(__m128d(a), _mm_set1_pd(b)); }
inline lane_mask lanes_ne(f64x2 a, f64x2 b) { return _mm_cmpneq_pd(__m128d(a), __m128d(b)); }
inline lane_mask lanes_abs_le(f64x2 a, double b) {
    return _mm_cmple_pd(_mm_andnot_pd(_mm_set1_pd(-0.0), __m128d(a)), _mm_set1_pd(b));
}
inline f64x2 lanes_keep(lane_mask m, f64x2 v) { return f64x2(_mm_and_pd(m, __m128d(v))); }
inline f64x2 lanes_abs(f64x2 a) { return f64x2(_mm_andnot_pd(_mm_set1_pd(-0.0), __m128d(a))); }
inline lane_mask lanes_lt(f64x2 a, f64x2 b) { return _mm_cmplt_pd(__m128d(a), __m128d(b)); }
inline lane_mask lanes_eq(f64x2 a, double b) { return _mm_cmpeq_pd(__m128d(a), _mm_set1_pd(b)); }
inline f64x2 lanes_pick(lane_mask m, f64x2 a, f64x2 b) {
    return f64x2(_mm_or_pd(_mm_and_pd(m, __m128d(a)), _mm_andnot_pd(m, __m128d(b))));
}
inline f64x2 lanes_max(f64x2 a, f64x2 b) { return f64x2(_mm_max_pd(__m128d(a), __m128d(b))); }
inline void lanes_store(double* p, f64x2 v) { _mm_storeu_pd(p, __m128d(v)); }
#else
using lane_mask = m64x2;
inline lane_mask lanes_finite(f64x2 x) { return x * 0.0 == 0.0; }
inline lane_mask lanes_le(f64x2 a, f64x2 b) { return a <= b; }
inline lane_mask lanes_ge(f64x2 a, double b) { return a >= b; }
inline lane_mask lanes_and(lane_mask a, lane_mask b) { return a & b; }
inline lane_mask lanes_all() { return ~lane_mask{}; }
inline lane_mask lanes_of(bool a, bool b) {
    return lane_mask{-static_cast<long long>(a), -static_cast<long long>(b)};
}
inline bool lanes_pass(lane_mask m) { return (m[0] & m[1]) == -1; }
inline lane_mask lanes_ne(f64x2 a, double b) { return a != b; }
inline lane_mask lanes_ne(f64x2 a, f64x2 b) { return a != b; }
inline lane_mask lanes_abs_le(f64x2 a, double b) { return (a < 0.0 ? -a : a) <= b; }
inline f64x2 lanes_keep(lane_mask m, f64x2 v) { return m ? v : f64x2{}; }
inline f64x2 lanes_abs(f64x2 a) { return a < 0.0 ? -a : a; }
inline lane_mask lanes_lt(f64x2 a, f64x2 b) { return a < b; }
inline lane_mask lanes_eq(f64x2 a, double b) { return a == b; }
inline f64x2 lanes_pick(lane_mask m, f64x2 a, f64x2 b) { return m ? a : b; }
inline f64x2 lanes_max(f64x2 a, f64x2 b) { return a > b ? a : b; }
inline void lanes_store(double* p, f64x2 v) { std::memcpy(p, &v, sizeof v); }
#endif
// The same tests on one bar.
inline bool lanes_finite(double x) { return x * 0.0 == 0.0; }
inline bool lanes_le(double a, double b) { return a <= b; }
inline bool lanes_ge(double a, double b) { return a >= b; }
inline bool lanes_and(bool a, bool b) { return a & b; }
inline bool lanes_ne(double a, double b) { return a != b; }
inline bool lanes_abs_le(double a, double b) { return std::fabs(a) <= b; }
// v where the test passed, else +0.0.
inline double lanes_keep(bool m, double v) { return m ? v : 0.0; }
inline double lanes_abs(double a) { return std::fabs(a); }
inline bool lanes_lt(double a, double b) { return a < b; }
inline bool lanes_eq(double a, double b) { return a == b; }
// a where the test passed, else b.
inline double lanes_pick(bool m, double a, double b) { return m ? a : b; }
// The constant c in every lane of a value like `like`.
inline double lanes_const(double, double c) { return c; }
inline f64x2 lanes_const(f64x2, double c) { return f64x2{c, c}; }
// a > b ? a : b: the larger, of two equal values the second (a NaN b gives
// b, unlike the true range's max_of: for values that passed the checks only).
inline double lanes_max(double a, double b) { return a > b ? a : b; }
inline void lanes_store(double* p, double v) { *p = v; }

#if defined(__x86_64__)
// The same tests on four bars, for the loops compiled for AVX2 (see
// bar_quads.hpp): GCC's generic vector operations, which such a loop turns into
// its 256-bit compare-and-mask instructions; all ones where the bar passed.
// The values stay inside such a loop (inlined there), so GCC's note on how
// other compiler versions pass them between functions does not concern them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
using f64x4 = double __attribute__((vector_size(32)));
using m64x4 = decltype(f64x4{} == f64x4{});
inline m64x4 lanes_finite(f64x4 x) { return x * 0.0 == 0.0; }
inline m64x4 lanes_le(f64x4 a, f64x4 b) { return a <= b; }
inline m64x4 lanes_lt(f64x4 a, f64x4 b) { return a < b; }
inline m64x4 lanes_ge(f64x4 a, double b) { return a >= b; }
inline m64x4 lanes_and(m64x4 a, m64x4 b) { return a & b; }
inline m64x4 lanes_abs_le(f64x4 a, double b) { return (a <= b) & (a >= -b); }
inline m64x4 lanes_ne(f64x4 a, double b) { return a != b; }
inline m64x4 lanes_ne(f64x4 a, f64x4 b) { return a != b; }
inline m64x4 lanes_eq(f64x4 a, double b) { return a == b; }
inline f64x4 lanes_keep(m64x4 m, f64x4 v) { return f64x4(m64x4(v) & m); }
inline f64x4 lanes_abs(f64x4 a) { return f64x4(m64x4(a) & 0x7fffffffffffffffLL); }
inline f64x4 lanes_pick(m64x4 m, f64x4 a, f64x4 b) { return m ? a : b; }
inline f64x4 lanes_max(f64x4 a, f64x4 b) { return a > b ? a : b; }
inline f64x4 lanes_const(f64x4, double c) { return f64x4{c, c, c, c}; }
inline void lanes_store(double* p, f64x4 v) { std::memcpy(p, &v, sizeof v); }
#pragma GCC diagnostic pop
#endif

}  // namespace detail

// Where a bar check reads its columns: one bar (a std::size_t index) or the two
// neighbouring bars i and i + 1 at once.
struct BarPair {
    std::size_t i;
};
inline double bar_col(const double* p, std::size_t i) { return p[i]; }
// The index of the (first) bar.
inline std::size_t index_of(std::size_t i) { return i; }
inline std::size_t index_of(BarPair at) { return at.i; }
inline detail::f64x2 bar_col(const double* p, BarPair at) {
    detail::f64x2 v;
    std::memcpy(&v, p + at.i, sizeof v);
    return v;
}

// The checks below take one bar (doubles) or two (vectors). Finite means
// x * 0 == 0 (NaN and the infinities give NaN); every comparison with a NaN is
// false.

// A high/low/close bar passes the candle checks with the close in the open's
// place: finite high and low and low <= close <= high.
template <class V>
inline auto hlc_bar_passes(V h, V l, V c) {
    using namespace detail;
    return lanes_and(lanes_and(lanes_finite(h), lanes_finite(l)),
                     lanes_and(lanes_le(l, c), lanes_le(c, h)));
}

// A high/low pair: both finite and high >= low.
template <class V>
inline auto hl_bar_passes(V h, V l) {
    using namespace detail;
    return lanes_and(lanes_and(lanes_finite(h), lanes_finite(l)), lanes_le(l, h));
}

// A whole candle passes the candle checks: finite high and low, open and close
// between them, a finite volume that is not negative.
template <class V>
inline auto candle_passes(V o, V h, V l, V c, V v) {
    using namespace detail;
    return lanes_and(lanes_and(lanes_and(lanes_finite(h), lanes_finite(l)),
                               lanes_and(lanes_le(l, o), lanes_le(o, h))),
                     lanes_and(lanes_and(lanes_le(l, c), lanes_le(c, h)),
                               lanes_and(lanes_finite(v), lanes_ge(v, 0.0))));
}

// A bar of open, high, low and close passes the candle checks (volume 0):
// finite high and low, open and close between them.
template <class V>
inline auto ohlc_bar_passes(V o, V h, V l, V c) {
    using namespace detail;
    return lanes_and(lanes_and(lanes_finite(h), lanes_finite(l)),
                     lanes_and(lanes_and(lanes_le(l, o), lanes_le(o, h)),
                               lanes_and(lanes_le(l, c), lanes_le(c, h))));
}

// Whether bars i0 .. i1 - 1 all pass; `passes(at)` takes a std::size_t or a
// BarPair (see bar_col). Every bar is examined.
template <class Passes>
bool bars_pass(std::size_t i0, std::size_t i1, Passes&& passes) {
    detail::lane_mask a = detail::lanes_all();
    detail::lane_mask b = a;
    std::size_t i = i0;
    for (; i1 - i >= 4; i += 4) {
        a = detail::lanes_and(a, passes(BarPair{i}));
        b = detail::lanes_and(b, passes(BarPair{i + 2}));
    }
    bool ok = detail::lanes_pass(detail::lanes_and(a, b));
    for (; i < i1; ++i) ok &= static_cast<bool>(passes(i));
    return ok;
}

// valid_runs with a fast road: each chunk first goes to fast(i0, i1), which
// runs it without a check beforehand and answers whether every bar of it
// passed; it keeps its effects (the state it carries) only then, and a chunk
// it answers false for (or declines) goes through the checks and run as in
// valid_runs. For loops with room for the checks beside their own work: the
// columns are read once.
template <class Passes, class Fast, class Run>
std::size_t valid_runs_fast(std::size_t n, Passes&& passes, Fast&& fast, Run&& run) {
    std::size_t i0 = 0;
    while (i0 < n) {
        const std::size_t i1 = n - i0 > BAR_CHUNK ? i0 + BAR_CHUNK : n;
        if (!fast(i0, i1)) {
            if (!bars_pass(i0, i1, passes)) {
                std::size_t bad = i0;
                while (passes(bad)) ++bad;
                if (bad > i0) run(i0, bad);
                return bad;
            }
            run(i0, i1);
        }
        i0 = i1;
    }
    return n;
}

// A fast road that every chunk declines: the drivers without one.
inline constexpr auto no_fast_road = [](std::size_t, std::size_t) { return false; };

// Calls run(i0, i1) on consecutive runs of passing bars of 0 .. n - 1 in order
// and answers the index of the first bar that fails (n when every bar passes).
// `passes` as for bars_pass.
template <class Passes, class Run>
std::size_t valid_runs(std::size_t n, Passes&& passes, Run&& run) {
    return valid_runs_fast(n, passes, no_fast_road, run);
}

// A per-bar map over bars i0 .. i1 - 1 of the columns `cols`, two bars at a
// time, with its checks beside it (for valid_runs_fast): f(v...) takes one
// bar's values (doubles) or two bars' (vectors) and answers {value, passes};
// out[i] gets the value. Answers whether every bar passed (the values are the
// map's only then). The same operations lane by lane, so the same bits as one
// bar at a time.
template <class F, class... Col>
[[gnu::always_inline]] inline bool map_bars(std::size_t i0, std::size_t i1, double* out, F&& f,
                                            const Col*... cols) {
    detail::lane_mask a = detail::lanes_all();
    std::size_t i = i0;
    for (; i1 - i >= 2; i += 2) {
        const auto [v, ok] = f(bar_col(cols, BarPair{i})...);
        detail::lanes_store(out + i, v);
        a = detail::lanes_and(a, ok);
    }
    bool good = detail::lanes_pass(a);
    for (; i < i1; ++i) {
        const auto [v, ok] = f(cols[i]...);
        out[i] = v;
        good &= static_cast<bool>(ok);
    }
    return good;
}

// For a loop over a chunk's bars that ends at bar i1 of n: at its step k,
// every eighth, the next chunk's bars k .. k + 7 of each column are fetched
// into the cache, so that the pass over that chunk finds them there.
template <class... Col>
[[gnu::always_inline]] inline void prefetch_next_chunk(std::size_t k, std::size_t i1,
                                                       std::size_t n, const Col*... cols) {
    if (k % 8 == 0 && k < n - i1 && k < BAR_CHUNK) (__builtin_prefetch(cols + i1 + k), ...);
}

// Bars 0 .. m - 1, two at a time while two are left: f(BarPair{k}) for bars
// k and k + 1, then f(k) for a last single bar (see bar_col, index_of).
template <class F>
[[gnu::always_inline]] inline void each_bar_pair(std::size_t m, F&& f) {
    std::size_t k = 0;
    for (; m - k >= 2; k += 2) f(BarPair{k});
    for (; k < m; ++k) f(k);
}

}  // namespace tavelo
