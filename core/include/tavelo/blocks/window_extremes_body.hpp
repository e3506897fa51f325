// The passes of the doubled window extremes (window_extremes.hpp) over any
// lanes type L: the baseline build instantiates them with its own lanes, the
// AVX2 body (core/src/fast/window_extremes_avx2.cpp) with lanes of internal
// linkage, so no function compiled for one level stands in for another's.
//
// L provides: V, W (values per V), load, store, max(a, b) = a > b ? a : b,
// min(a, b) = a < b ? a : b, gt, ge, lt, le (lane masks as V) and pick(m, a, b)
// (a where m is set, else b).
#pragma once

#include <cstddef>

namespace tavelo {

// The longest window the doubling answers (log2 of it passes); the callers
// take their running or blocked scans beyond it.
inline constexpr std::size_t DOUBLING_WINDOW = 128;
// Windows answered per chunk.
inline constexpr std::size_t DOUBLING_CHUNK = 512;
// Values a chunk's work arrays hold.
inline constexpr std::size_t DOUBLING_SPAN = DOUBLING_CHUNK + DOUBLING_WINDOW;

// A per-bar value of a window's highest and lowest that the levels with the
// mapped chunks compute as the extremes come out (window_extremes_mapped_chunk):
// out[k] of the chunk's bar k, with close[k] the bar's close where the value
// takes one.
struct ExtremesMap {
    enum Kind : unsigned {
        // ((highest - close) * -100) / (highest - lowest), -50 where the
        // range is 0: WilliamsR's %R.
        williams_r,
        // safe_midpoint(highest, lowest).
        midpoint,
    };
    Kind kind;
    const double* close;  // bar 0 of the chunk (williams_r)
    double* out;          // bar 0 of the chunk
};

namespace detail {

// 0.0, 1.0, 2.0, ...: the offsets of the values of a chunk.
struct DoublingOffsets {
    double at[DOUBLING_SPAN];
    constexpr DoublingOffsets() : at() {
        for (std::size_t j = 0; j < DOUBLING_SPAN; ++j) at[j] = static_cast<double>(j);
    }
};
inline constexpr DoublingOffsets DOUBLING_OFFSETS{};

// one(j) for the vectors of W values from 0 to cnt, a last short stretch
// answered by the vector ending at cnt (its windows answered again); false
// (nothing done) when cnt < W.
template <std::size_t W, class One>
__attribute__((always_inline)) inline bool vector_stretch(std::size_t cnt, One& one) {
    if (cnt < W) return false;
    std::size_t j = 0;
    for (; j + W <= cnt; j += W) one(j);
    if (j < cnt) one(cnt - W);
    return true;
}

template <class L, bool Highest, bool Newest>
struct DoublingPasses {
    using V = typename L::V;

    // Whether the newer value n takes the older value o's place.
    static bool takes(double n, double o) {
        if constexpr (Highest) return Newest ? n >= o : n > o;
        else return Newest ? n <= o : n < o;
    }
    // The value kept of o (older) and n (newer): max and min answer their
    // second operand on ties (there is no NaN here).
    static V kept(V o, V n) {
        const V a = Newest ? o : n;
        const V b = Newest ? n : o;
        if constexpr (Highest) return L::max(a, b);
        else return L::min(a, b);
    }
    static V takes_lanes(V o, V n) {
        if constexpr (Highest) return Newest ? L::ge(n, o) : L::gt(n, o);
        else return Newest ? L::le(n, o) : L::lt(n, o);
    }

    // The kept of the values p0 .. p{N-1} (oldest first), as vectors or as
    // doubles, oldest pair and newest pair first: any grouping keeps the
    // same bar.
    template <std::size_t N, class T, class Kept>
    static T kept_of(const T (&p)[4], Kept&& kept_pair) {
        if constexpr (N == 1) return p[0];
        else if constexpr (N == 2) return kept_pair(p[0], p[1]);
        else if constexpr (N == 3) return kept_pair(kept_pair(p[0], p[1]), p[2]);
        else return kept_pair(kept_pair(p[0], p[1]), kept_pair(p[2], p[3]));
    }

    // dst[j] = the kept of src[j + off[0]], ..., src[j + off[n - 1]] (oldest
    // first, n <= 4), j < cnt; with at (and dst_at), the offsets of the bars
    // holding them too: at[j + off[q]] for the piece chosen. A last short
    // stretch is answered by a vector ending at cnt, which answers the windows
    // it repeats again. dst (dst_at) may be src (at) only for n = 2 with
    // off = {0, s}, s >= W: a vector reads the values s beyond it before any
    // vector writes them, and one answered again keeps its bar (the kept of
    // a kept pair and its newer value is that pair's kept).
    template <std::size_t N, bool At>
    static void pieces_of(const double* src, const double* at, const std::size_t* off,
                          std::size_t cnt, double* dst, double* dst_at) {
        const auto value_pair = [](V o, V nw) { return kept(o, nw); };
        struct Held {
            V v, a;
        };
        const auto held_pair = [](Held o, Held nw) {
            const V t = takes_lanes(o.v, nw.v);
            return Held{kept(o.v, nw.v), L::pick(t, nw.a, o.a)};
        };
        const double* s[4];
        const double* a[4];
        for (std::size_t q = 0; q < 4; ++q) {
            s[q] = src + (q < N ? off[q] : 0);
            a[q] = At ? at + (q < N ? off[q] : 0) : nullptr;
        }
        const auto one = [&](std::size_t j) __attribute__((always_inline)) {
            if constexpr (!At) {
                const V p[4] = {L::load(s[0] + j), N > 1 ? L::load(s[1] + j) : V{},
                                N > 2 ? L::load(s[2] + j) : V{}, N > 3 ? L::load(s[3] + j) : V{}};
                L::store(dst + j, kept_of<N>(p, value_pair));
            } else {
                Held p[4];
                p[0] = Held{L::load(s[0] + j), L::load(a[0] + j)};
                if constexpr (N > 1) p[1] = Held{L::load(s[1] + j), L::load(a[1] + j)};
                if constexpr (N > 2) p[2] = Held{L::load(s[2] + j), L::load(a[2] + j)};
                if constexpr (N > 3) p[3] = Held{L::load(s[3] + j), L::load(a[3] + j)};
                const Held r = kept_of<N>(p, held_pair);
                L::store(dst + j, r.v);
                L::store(dst_at + j, r.a);
            }
        };
        if (vector_stretch<L::W>(cnt, one)) return;
        for (std::size_t j = 0; j < cnt; ++j) {
            std::size_t k = off[0];
            for (std::size_t q = 1; q < N; ++q)
                if (takes(src[j + off[q]], src[j + k])) k = off[q];
            dst[j] = src[j + k];
            if constexpr (At) dst_at[j] = at[j + k];
        }
    }
    static void pieces(const double* src, const double* at, const std::size_t* off,
                       std::size_t n, std::size_t cnt, double* dst, double* dst_at) {
        if (at) {
            switch (n) {
                case 1: return pieces_of<1, true>(src, at, off, cnt, dst, dst_at);
                case 2: return pieces_of<2, true>(src, at, off, cnt, dst, dst_at);
                case 3: return pieces_of<3, true>(src, at, off, cnt, dst, dst_at);
                default: return pieces_of<4, true>(src, at, off, cnt, dst, dst_at);
            }
        }
        switch (n) {
            case 1: return pieces_of<1, false>(src, at, off, cnt, dst, dst_at);
            case 2: return pieces_of<2, false>(src, at, off, cnt, dst, dst_at);
            case 3: return pieces_of<3, false>(src, at, off, cnt, dst, dst_at);
            default: return pieces_of<4, false>(src, at, off, cnt, dst, dst_at);
        }
    }

    // window_extremes_chunk (window_extremes.hpp). Windows of 4 from x, then
    // of 8, 16, ... while a window of w needs more than four of them; the
    // windows of w from two to four of those (the last one ending at the
    // window's end).
    static void chunk(const double* x, std::size_t m, std::size_t w, double* out, double* work,
                      double* out_at, double* work_at) {
        static_assert(L::W <= 4);
        const double* at0 = DOUBLING_OFFSETS.at;
        const double* at = out_at ? at0 : nullptr;
        std::size_t off[4] = {0, 1, 2, 3};
        if (w <= 4) {
            pieces(x, at, off, w, m, out, out_at);
        } else {
            pieces(x, at, off, 4, m + w - 4, work, work_at);
            from_fours(work, work_at, m, w, out, out_at);
        }
        if (out_at)
            for (std::size_t k = 0; k < m; ++k) out_at[k] -= at0[k];
    }

    // The windows of 8, 16, ... in place in work (work_at) once it holds the
    // m + w - 4 windows of 4 values, while a window of w needs more than four
    // of them; answers the length reached.
    static std::size_t doublings(double* work, double* work_at, std::size_t m, std::size_t w) {
        std::size_t off[4] = {0, 0, 0, 0};
        std::size_t len = 4;
        std::size_t cnt = m + w - 4;
        while (4 * len < w) {
            off[1] = len;
            cnt -= len;
            pieces(work, work_at, off, 2, cnt, work, work_at);
            len *= 2;
        }
        return len;
    }

    // The offsets of the n = ceil(w / len) windows of len values that make a
    // window of w (the last one ending at its end); answers n.
    static std::size_t last_pieces(std::size_t w, std::size_t len, std::size_t (&off)[4]) {
        const std::size_t n = (w + len - 1) / len;
        for (std::size_t q = 0; q + 1 < n; ++q) off[q] = q * len;
        off[n - 1] = w - len;
        return n;
    }

    // The rest of chunk for w > 4 once work (work_at) holds the m + w - 4
    // windows of 4 values.
    static void from_fours(double* work, double* work_at, std::size_t m, std::size_t w,
                           double* out, double* out_at) {
        const std::size_t len = doublings(work, work_at, m, w);
        std::size_t off[4] = {0, 0, 0, 0};
        const std::size_t n = last_pieces(w, len, off);
        pieces(work, work_at, off, n, m, out, out_at);
    }
};

// Both extremes of one column (the highest and the lowest, one tie rule):
// the windows of 4 of both sides from one read of each value, the rest as
// DoublingPasses::chunk; the same values as a chunk of each side.
template <class L, bool Newest>
struct DoublingBoth {
    using V = typename L::V;
    using Hi = DoublingPasses<L, true, Newest>;
    using Lo = DoublingPasses<L, false, Newest>;

    static void fours(const double* x, std::size_t cnt, double* dh, double* dl) {
        const auto one = [&](std::size_t j) __attribute__((always_inline)) {
            const V p[4] = {L::load(x + j), L::load(x + j + 1), L::load(x + j + 2),
                            L::load(x + j + 3)};
            L::store(dh + j, Hi::template kept_of<4>(p, [](V o, V n) { return Hi::kept(o, n); }));
            L::store(dl + j, Lo::template kept_of<4>(p, [](V o, V n) { return Lo::kept(o, n); }));
        };
        if (vector_stretch<L::W>(cnt, one)) return;
        for (std::size_t j = 0; j < cnt; ++j) {
            std::size_t kh = 0, kl = 0;
            for (std::size_t q = 1; q < 4; ++q) {
                if (Hi::takes(x[j + q], x[j + kh])) kh = q;
                if (Lo::takes(x[j + q], x[j + kl])) kl = q;
            }
            dh[j] = x[j + kh];
            dl[j] = x[j + kl];
        }
    }

    static void chunk(const double* x, std::size_t m, std::size_t w, double* hi, double* lo,
                      double* work_h, double* work_l) {
        if (w <= 4) {
            Hi::chunk(x, m, w, hi, work_h, nullptr, nullptr);
            Lo::chunk(x, m, w, lo, work_l, nullptr, nullptr);
            return;
        }
        fours(x, m + w - 4, work_h, work_l);
        Hi::from_fours(work_h, nullptr, m, w, hi, nullptr);
        Lo::from_fours(work_l, nullptr, m, w, lo, nullptr);
    }
};

// The highest of xh's windows and the lowest of xl's (each with its own tie
// rule) handed straight to a per-bar map instead of being stored:
// out[k] = map(highest, lowest, k) for the m windows, k < m, as vectors of W
// bars (map(V, V, k) for bars k .. k + W - 1) or one bar (map(double, double,
// k)). The same pieces in the same grouping as chunk's, so the same extremes;
// a window answered again (the last short stretch) is mapped again to the
// same value. xh == xl reads the column once for both sides' windows of 4.
template <class L, bool HighNewest, bool LowNewest>
struct DoublingMapped {
    using V = typename L::V;
    using Hi = DoublingPasses<L, true, HighNewest>;
    using Lo = DoublingPasses<L, false, LowNewest>;

    template <class Map>
    static void chunk(const double* xh, const double* xl, std::size_t m, std::size_t w,
                      double* work_h, double* work_l, const Map& map, double* out) {
        static_assert(L::W <= 4);
        std::size_t off[4] = {0, 1, 2, 3};
        std::size_t n = w;  // windows of 1 value (w <= 4)
        const double* sh = xh;
        const double* sl = xl;
        if (w > 4) {
            if (HighNewest == LowNewest && xh == xl) {
                DoublingBoth<L, HighNewest>::fours(xh, m + w - 4, work_h, work_l);
            } else {
                Hi::pieces(xh, nullptr, off, 4, m + w - 4, work_h, nullptr);
                Lo::pieces(xl, nullptr, off, 4, m + w - 4, work_l, nullptr);
            }
            const std::size_t len = Hi::doublings(work_h, nullptr, m, w);
            Lo::doublings(work_l, nullptr, m, w);
            n = Hi::last_pieces(w, len, off);
            sh = work_h;
            sl = work_l;
        }
        switch (n) {
            case 1: return last<1>(sh, sl, off, m, map, out);
            case 2: return last<2>(sh, sl, off, m, map, out);
            case 3: return last<3>(sh, sl, off, m, map, out);
            default: return last<4>(sh, sl, off, m, map, out);
        }
    }

    // out[j] = map(kept of sh[j + off[q]], kept of sl[j + off[q]], j), j < m.
    template <std::size_t N, class Map>
    static void last(const double* sh, const double* sl, const std::size_t* off, std::size_t m,
                     const Map& map, double* out) {
        const double* h[4];
        const double* l[4];
        for (std::size_t q = 0; q < 4; ++q) {
            h[q] = sh + (q < N ? off[q] : 0);
            l[q] = sl + (q < N ? off[q] : 0);
        }
        const auto one = [&](std::size_t j) __attribute__((always_inline)) {
            const V ph[4] = {L::load(h[0] + j), N > 1 ? L::load(h[1] + j) : V{},
                             N > 2 ? L::load(h[2] + j) : V{}, N > 3 ? L::load(h[3] + j) : V{}};
            const V pl[4] = {L::load(l[0] + j), N > 1 ? L::load(l[1] + j) : V{},
                             N > 2 ? L::load(l[2] + j) : V{}, N > 3 ? L::load(l[3] + j) : V{}};
            const V hh = Hi::template kept_of<N>(ph, [](V o, V nw) { return Hi::kept(o, nw); });
            const V ll = Lo::template kept_of<N>(pl, [](V o, V nw) { return Lo::kept(o, nw); });
            L::store(out + j, map(hh, ll, j));
        };
        if (vector_stretch<L::W>(m, one)) return;
        for (std::size_t j = 0; j < m; ++j) {
            std::size_t kh = off[0], kl = off[0];
            for (std::size_t q = 1; q < N; ++q) {
                if (Hi::takes(sh[j + off[q]], sh[j + kh])) kh = off[q];
                if (Lo::takes(sl[j + off[q]], sl[j + kl])) kl = off[q];
            }
            out[j] = map(sh[j + kh], sl[j + kl], j);
        }
    }
};

}  // namespace detail

}  // namespace tavelo
