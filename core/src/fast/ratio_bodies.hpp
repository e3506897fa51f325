// The parts of the window-ratio step bodies (ratio_steps.hpp) that every
// level shares: the answer of one step and the walk over the leaving terms.
// Included by the body files only, with internal linkage throughout.
#pragma once

#include <cstddef>

#include "tavelo/fast/ratio_steps.hpp"

namespace tavelo::fast::ratios {
namespace {

// The smaller of two step counts (no library template here: the body
// files are compiled for different processor levels).
inline std::size_t least(std::size_t a, std::size_t b) { return a < b ? a : b; }

// UltimateOscillator's answer from the sums s = (b1, t1, b2, t2, b3, t3), as
// in ultimate_oscillator_update.
inline double ultimate_one(const double* s) {
    const double b1 = s[0], t1 = s[1], b2 = s[2], t2 = s[3], b3 = s[4], t3 = s[5];
    const double a_s = (t1 == 0.0) ? 2.0 : (b1 / t1) * 4.0;
    const double a_m = (t2 == 0.0) ? 1.0 : (b2 / t2) * 2.0;
    const double a_l = (t3 == 0.0) ? 0.5 : b3 / t3;
    return (((a_m + a_s) + a_l) * 100.0) / 7.0;
}

// The same over the lanes of V, b[j] and t[j] window j's sums of as many
// steps: each lane the operations of ultimate_one.
template <class V>
[[gnu::always_inline]] inline V ultimate_lanes(const V (&b)[3], const V (&t)[3]) {
    const V zero = V{} + 0.0;
    const V a_s = t[0] == zero ? zero + 2.0 : (b[0] / t[0]) * 4.0;
    const V a_m = t[1] == zero ? zero + 1.0 : (b[1] / t[1]) * 2.0;
    const V a_l = t[2] == zero ? zero + 0.5 : b[2] / t[2];
    return (((a_m + a_s) + a_l) * 100.0) / 7.0;
}

// Vortex's answers from the sums s = (VM+ sum, VM- sum, TR sum, spare), as in
// vortex_update.
inline void vortex_one(const double* s, double* out) {
    const double tr = s[2];
    out[0] = tr == 0.0 ? 0.0 : s[0] / tr;
    out[1] = tr == 0.0 ? 0.0 : s[1] / tr;
}

// At every eighth step k, the next chunk's bars k .. k + 7 of each column.
[[gnu::always_inline]] inline void fetch_ahead(const RatioAhead& ahead, std::size_t k) {
    if ((k & 7) == 0 && k < ahead.n) {
        __builtin_prefetch(ahead.col[0] + k);
        __builtin_prefetch(ahead.col[1] + k);
        __builtin_prefetch(ahead.col[2] + k);
    }
}

// The term leaving window j at step k of a chunk of m steps: a pointer to
// it, with `end` the first later step whose term does not lie `Stride`
// doubles after it (ring terms and chunk terms both Stride apart).
template <std::size_t Stride>
inline const double* leaving_at(const RatioLeaving& lv, const double* chunk, std::size_t j,
                                std::size_t k, std::size_t m, std::size_t& end) {
    if (k < lv.ring_a_n[j]) {
        end = lv.ring_a_n[j];
        return lv.ring_a[j] + Stride * k;
    }
    if (k < lv.ring_n[j]) {
        end = lv.ring_n[j];
        return lv.ring_b[j] + Stride * (k - lv.ring_a_n[j]);
    }
    end = m;
    return chunk + Stride * (k - lv.lag[j]);
}

}  // namespace
}  // namespace tavelo::fast::ratios
