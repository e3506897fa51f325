// Independent stretches of a running-sum window, several at a time.
//
// A window whose running sums are re-summed exactly from its values on a fixed
// schedule starts each stretch between two re-summations from sums that depend
// on that window's values alone, not on the rounding of the stretch before.
// Where the schedule and the inputs are known in advance (a full window, finite
// inputs that trigger none of the rare repairs), the stretches are therefore
// independent, and several of them can step side by side in the lanes of a
// vector: lane g performs exactly the operations of the one-window step of its
// own stretch, in its order, so each lane's values have the bits of the
// sequential loop, while the lanes' latency chains overlap.
//
// The lanes are the two doubles of f64x2 (window_lanes.hpp); a group holds
// four stretches in two vectors. A lane that would fail the conditions of its
// stretch is detected by the stretch's own checks (mask words), so a caller
// keeps only the stretches before the first failing one and runs the rest by
// the sequential step.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "tavelo/blocks/window_lanes.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tavelo::lanes {

using i64x2 = std::int64_t __attribute__((vector_size(16)));

inline constexpr double HUGE_FINITE = std::numeric_limits<double>::max();

// Whether two columns share memory: the stretches read inputs long after the
// outputs around them are written, so a batch written in place steps one
// window at a time.
inline bool overlap(const double* a, std::size_t na, const double* b, std::size_t nb) {
    const auto x = reinterpret_cast<std::uintptr_t>(a);
    const auto y = reinterpret_cast<std::uintptr_t>(b);
    return x < y + nb * sizeof(double) && y < x + na * sizeof(double);
}

// {a[0], b[0]}
inline f64x2 pair(const double* a, const double* b) { return f64x2{*a, *b}; }

inline void store(double* a, double* b, f64x2 v) {
    *a = v[0];
    *b = v[1];
}

inline f64x2 splat(double v) { return f64x2{v, v}; }

inline f64x2 vabs(f64x2 v) {
    const i64x2 mask = {0x7fffffffffffffffLL, 0x7fffffffffffffffLL};
    return reinterpret_cast<f64x2>(reinterpret_cast<i64x2>(v) & mask);
}

// Correctly rounded square root of each lane (as std::sqrt).
inline f64x2 vsqrt(f64x2 v) {
#if defined(__SSE2__)
    return reinterpret_cast<f64x2>(_mm_sqrt_pd(reinterpret_cast<__m128d>(v)));
#else
    return f64x2{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

// Lane masks kept as doubles (all-ones bits where a check fails), so that the
// checks stay in vector registers.
using mask2 = f64x2;

inline mask2 no_fail() { return splat(0.0); }

#if defined(__SSE2__)
inline mask2 as_mask(__m128d m) { return reinterpret_cast<f64x2>(m); }
inline __m128d m128(f64x2 v) { return reinterpret_cast<__m128d>(v); }
// All-ones in a lane whose value is not finite (NaN or an infinity).
inline mask2 not_finite(f64x2 v) {
    return as_mask(_mm_cmpnle_pd(m128(vabs(v)), _mm_set1_pd(HUGE_FINITE)));
}
// All-ones in a lane whose value is 0, NaN or an infinity.
inline mask2 zero_or_not_finite(f64x2 v) {
    return as_mask(_mm_or_pd(_mm_cmpeq_pd(m128(v), _mm_setzero_pd()),
                             _mm_cmpnle_pd(m128(vabs(v)), _mm_set1_pd(HUGE_FINITE))));
}
// All-ones in a lane where a == b.
inline mask2 equal(f64x2 a, f64x2 b) { return as_mask(_mm_cmpeq_pd(m128(a), m128(b))); }
// All-ones in a lane where !(a <= limit) (NaN included).
inline mask2 above(f64x2 a, double limit) {
    return as_mask(_mm_cmpnle_pd(m128(a), _mm_set1_pd(limit)));
}
inline mask2 operator_or(mask2 a, mask2 b) { return as_mask(_mm_or_pd(m128(a), m128(b))); }
#else
inline mask2 from_bools(bool a, bool b) {
    const std::int64_t m[2] = {a ? -1 : 0, b ? -1 : 0};
    f64x2 r;
    std::memcpy(&r, m, sizeof r);
    return r;
}
inline mask2 not_finite(f64x2 v) { return from_bools(!std::isfinite(v[0]), !std::isfinite(v[1])); }
inline mask2 zero_or_not_finite(f64x2 v) {
    return from_bools(v[0] == 0.0 || !std::isfinite(v[0]), v[1] == 0.0 || !std::isfinite(v[1]));
}
inline mask2 equal(f64x2 a, f64x2 b) { return from_bools(a[0] == b[0], a[1] == b[1]); }
inline mask2 above(f64x2 a, double limit) { return from_bools(!(a[0] <= limit), !(a[1] <= limit)); }
inline mask2 operator_or(mask2 a, mask2 b) {
    return reinterpret_cast<f64x2>(reinterpret_cast<i64x2>(a) | reinterpret_cast<i64x2>(b));
}
#endif

// v where the mask is set, +0.0 elsewhere.
inline f64x2 masked(mask2 m, f64x2 v) {
    return reinterpret_cast<f64x2>(reinterpret_cast<i64x2>(m) & reinterpret_cast<i64x2>(v));
}

// The length of the run of equal neighbours that ends at v (prev the value
// before it): run + 1 where v == prev, else 1.
inline f64x2 run_step(f64x2 run, f64x2 v, f64x2 prev) {
    return masked(equal(v, prev), run) + splat(1.0);
}

// v where v > 0, +0.0 elsewhere (NaN included).
inline f64x2 positive_part(f64x2 v) {
#if defined(__SSE2__)
    return masked(as_mask(_mm_cmpgt_pd(m128(v), _mm_setzero_pd())), v);
#else
    return f64x2{v[0] > 0.0 ? v[0] : 0.0, v[1] > 0.0 ? v[1] : 0.0};
#endif
}

// v where c > 0, +0.0 elsewhere.
inline f64x2 positive_part_of(f64x2 c, f64x2 v) {
#if defined(__SSE2__)
    return masked(as_mask(_mm_cmpgt_pd(m128(c), _mm_setzero_pd())), v);
#else
    return f64x2{c[0] > 0.0 ? v[0] : 0.0, c[1] > 0.0 ? v[1] : 0.0};
#endif
}

// Whether lane k of the mask is set.
inline bool failed(mask2 m, int k);

// Lane comparisons (false for NaN) and selections.
#if defined(__SSE2__)
inline mask2 greater(f64x2 a, f64x2 b) { return as_mask(_mm_cmpgt_pd(m128(a), m128(b))); }
inline mask2 greater_equal(f64x2 a, f64x2 b) { return as_mask(_mm_cmpge_pd(m128(a), m128(b))); }
inline mask2 less(f64x2 a, f64x2 b) { return as_mask(_mm_cmplt_pd(m128(a), m128(b))); }
inline mask2 less_equal(f64x2 a, f64x2 b) { return as_mask(_mm_cmple_pd(m128(a), m128(b))); }
inline mask2 operator_and(mask2 a, mask2 b) { return as_mask(_mm_and_pd(m128(a), m128(b))); }
// a where the mask is set, b elsewhere.
inline f64x2 select(mask2 m, f64x2 a, f64x2 b) {
    return as_mask(_mm_or_pd(_mm_and_pd(m128(m), m128(a)), _mm_andnot_pd(m128(m), m128(b))));
}
#else
inline mask2 greater(f64x2 a, f64x2 b) { return from_bools(a[0] > b[0], a[1] > b[1]); }
inline mask2 greater_equal(f64x2 a, f64x2 b) { return from_bools(a[0] >= b[0], a[1] >= b[1]); }
inline mask2 less(f64x2 a, f64x2 b) { return from_bools(a[0] < b[0], a[1] < b[1]); }
inline mask2 less_equal(f64x2 a, f64x2 b) { return from_bools(a[0] <= b[0], a[1] <= b[1]); }
inline mask2 operator_and(mask2 a, mask2 b) {
    return reinterpret_cast<f64x2>(reinterpret_cast<i64x2>(a) & reinterpret_cast<i64x2>(b));
}
inline f64x2 select(mask2 m, f64x2 a, f64x2 b) {
    const i64x2 k = reinterpret_cast<i64x2>(m);
    return reinterpret_cast<f64x2>((k & reinterpret_cast<i64x2>(a)) | (~k & reinterpret_cast<i64x2>(b)));
}
#endif

// The first of the `real` stretches of a group (lanes 0, 1 of a, then of b)
// whose check failed, or `real`.
inline std::size_t first_failed(mask2 a, mask2 b, std::size_t real) {
    const bool bad[4] = {failed(a, 0), failed(a, 1), failed(b, 0), failed(b, 1)};
    std::size_t g = 0;
    while (g < real && !bad[g]) ++g;
    return g;
}

// Whether both lanes of the mask are set.
inline bool both(mask2 m) { return failed(m, 0) && failed(m, 1); }

// a |= b for masks.
inline void fail_if(mask2& a, mask2 b) { a = operator_or(a, b); }

// Whether lane k of the mask is set (a check failed there).
inline bool failed(mask2 m, int k) {
    std::int64_t bits[2];
    std::memcpy(bits, &m, sizeof bits);
    return bits[k] != 0;
}

}  // namespace tavelo::lanes
