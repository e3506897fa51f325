// The chunks of the running volume lines, one copy per processor level: two
// lanes at level 0 (the baseline's vector width), four above.
//
// Each group of W bars forms its W terms side by side, with update's
// operations lane by lane, and the bar checks beside them; the line then takes
// the terms one at a time, oldest first, as update adds them. The terms' work
// of a group overlaps the line's additions of the one before: the additions'
// chain is the loop's pace.
#pragma once

#include <cstddef>
#include <cstring>

#include "lane_types.hpp"
#include "levels.hpp"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace tavelo::fast::volume_lines {
namespace {

// The masks of the lane tests are the processor's own compare-and-mask
// results on x86 (all bits set where the test holds): GCC's generic vector
// comparisons give boolean vectors that, carried by a loop at the baseline's
// width, it turns back into integers lane by lane.
template <std::size_t W>
struct Lanes : LaneIO<W> {
    using typename LaneIO<W>::F;
    using typename LaneIO<W>::I;
#if defined(__AVX__)
    static constexpr bool AVX = W == 4;
#else
    static constexpr bool AVX = false;
#endif
#if defined(__SSE2__)
    static constexpr bool SSE = W == 2;
#else
    static constexpr bool SSE = false;
#endif
    // A mask: all bits set where the test holds.
    using M = F;
    static M eq(F a, F b) {
#if defined(__AVX__)
        if constexpr (AVX) return M(_mm256_cmp_pd(__m256d(a), __m256d(b), _CMP_EQ_OQ));
#endif
#if defined(__SSE2__)
        if constexpr (SSE) return M(_mm_cmpeq_pd(__m128d(a), __m128d(b)));
#endif
        return M(I(a == b));
    }
    static M le(F a, F b) {
#if defined(__AVX__)
        if constexpr (AVX) return M(_mm256_cmp_pd(__m256d(a), __m256d(b), _CMP_LE_OQ));
#endif
#if defined(__SSE2__)
        if constexpr (SSE) return M(_mm_cmple_pd(__m128d(a), __m128d(b)));
#endif
        return M(I(a <= b));
    }
    static M ne(F a, F b) {
#if defined(__AVX__)
        if constexpr (AVX) return M(_mm256_cmp_pd(__m256d(a), __m256d(b), _CMP_NEQ_UQ));
#endif
#if defined(__SSE2__)
        if constexpr (SSE) return M(_mm_cmpneq_pd(__m128d(a), __m128d(b)));
#endif
        return M(I(a != b));
    }
    static M both(M a, M b) { return M(I(a) & I(b)); }
    static M all_set() { return M(~I{}); }
    // a where m is set, else +0.0.
    static F keep(M m, F a) { return F(I(m) & I(a)); }
    // Whether every lane of m is set.
    static bool all(M m) {
#if defined(__AVX__)
        if constexpr (AVX) return _mm256_movemask_pd(__m256d(m)) == 0xf;
#endif
#if defined(__SSE2__)
        if constexpr (SSE) return _mm_movemask_pd(__m128d(m)) == 0x3;
#endif
        long long lanes[W];
        std::memcpy(lanes, &m, sizeof m);
        long long a = -1;
        for (std::size_t u = 0; u < W; ++u) a &= lanes[u];
        return a == -1;
    }
};

// The tests on one bar, as the lanes make them: finite means x * 0 == 0.
inline bool finite1(double x) { return x * 0.0 == 0.0; }

// ADL's money-flow volume of one bar and its test.
inline double adl_term1(double h, double l, double c, double v, bool& ok) {
    const double range = h - l;
    ok &= finite1(range) & (l <= c) & (c <= h) & (v >= 0.0) & finite1(v);
    if (range == 0.0) return 0.0;
    const double a = c - l;
    const double b = h - c;
    return ((a - b) / range) * v;
}

template <std::size_t W>
bool adl(const double* h, const double* l, const double* c, const double* v, double* out,
         std::size_t m, double* line_io) {
    using L = Lanes<W>;
    using F = typename L::F;
    using M = typename L::M;
    const F zero{};
    M pass = L::all_set();
    double line = *line_io;
    std::size_t k = 0;
    for (; m - k >= W; k += W) {
        const F hi = L::load(h + k), lo = L::load(l + k), cl = L::load(c + k),
                vo = L::load(v + k);
        const F range = hi - lo;
        const F a = cl - lo;
        const F b = hi - cl;
        const M ok = L::both(L::both(L::both(L::eq(range * 0.0, zero), L::le(lo, cl)),
                                     L::both(L::le(cl, hi), L::le(zero, vo))),
                             L::eq(vo * 0.0, zero));
        pass = L::both(pass, ok);
        const F t = L::keep(L::ne(range, zero), ((a - b) / range) * vo);
#pragma GCC unroll 4
        for (std::size_t u = 0; u < W; ++u) {
            line = t[u] + line;
            out[k + u] = line;
        }
    }
    bool good = L::all(pass);
    for (; k < m; ++k) {
        line = adl_term1(h[k], l[k], c[k], v[k], good) + line;
        out[k] = line;
    }
    if (good) *line_io = line;
    return good;
}

// VolumePriceTrend's term of one bar (previous close p) and its test.
inline double vpt_term1(double c, double p, double v, bool& ok) {
    ok &= finite1(c) & finite1(v) & (v >= 0.0);
    const double ratio = (p != 0.0) ? (c - p) / p : 0.0;
    return v * ratio;
}

template <std::size_t W>
bool vpt(const double* c, const double* v, double* out, std::size_t m, double prev,
         double* line_io) {
    using L = Lanes<W>;
    using F = typename L::F;
    using M = typename L::M;
    if (m == 0) return true;
    const F zero{};
    M pass = L::all_set();
    double line = *line_io;
    bool good = true;
    line = vpt_term1(c[0], prev, v[0], good) + line;
    out[0] = line;
    std::size_t k = 1;
    for (; m - k >= W; k += W) {
        const F cl = L::load(c + k), p = L::load(c + k - 1), vo = L::load(v + k);
        pass = L::both(pass, L::both(L::both(L::eq(cl * 0.0, zero), L::eq(vo * 0.0, zero)),
                                     L::le(zero, vo)));
        const F t = vo * L::keep(L::ne(p, zero), (cl - p) / p);
#pragma GCC unroll 4
        for (std::size_t u = 0; u < W; ++u) {
            line = t[u] + line;
            out[k + u] = line;
        }
    }
    good &= L::all(pass);
    for (; k < m; ++k) {
        line = vpt_term1(c[k], c[k - 1], v[k], good) + line;
        out[k] = line;
    }
    if (good) *line_io = line;
    return good;
}

}  // namespace
}  // namespace tavelo::fast::volume_lines

// The entry points of one level (see volume_line_levels.hpp).
#define TAVELO_FAST_VOLUME_LINE_ENTRIES(W)                                                        \
    bool adl_chunk(const double* h, const double* l, const double* c, const double* v,           \
                   double* out, std::size_t m, double* line) {                                    \
        return volume_lines::adl<W>(h, l, c, v, out, m, line);                                    \
    }                                                                                             \
    bool vpt_chunk(const double* c, const double* v, double* out, std::size_t m, double prev,    \
                   double* line) {                                                                \
        return volume_lines::vpt<W>(c, v, out, m, prev, line);                                    \
    }
