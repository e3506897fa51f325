// ALMA's window sums, one copy per processor level: W outputs side by side in
// one vector (two lanes at level 0, the baseline's width; four above), A such
// vectors at a time so that their sums' chains of additions overlap.
//
// Lane u of accumulator a belongs to output j + W a + u alone and performs its
// operations in update's order: acc = acc + w[k] * x[j + W a + u - n + 1 + k]
// for k = 0 .. n - 1, from 0.0. The k-th inputs of neighbouring outputs are
// neighbours in memory, so each term of W outputs is one load, one multiply
// and one add.
#pragma once

#include <cstddef>
#include <cstring>

#include "lane_types.hpp"
#include "levels.hpp"

namespace tavelo::fast::alma {
namespace {

template <std::size_t W>
struct Lanes {
    using V = typename LaneTypes<W>::F;
    static V load(const double* p) { return load_lanes<V>(p); }
    static void store(double* p, V v) { store_lanes(p, v); }
    static V splat(double d) {
        if constexpr (W == 2) return V{d, d};
        else return V{d, d, d, d};
    }
};

template <std::size_t W, std::size_t A>
void windows(const double* w, std::size_t n, const double* x, double* out, std::size_t begin,
             std::size_t end, std::size_t ahead) {
    using L = Lanes<W>;
    using V = typename L::V;
    constexpr std::size_t G = W * A;
    const double* const base = x + 1 - n;  // the window of output j starts at base + j
    std::size_t j = begin;
    // x[end .. ahead), read next, brought into the cache as the outputs go,
    // G inputs per G outputs (nothing else reads the column meanwhile).
    std::size_t next = end;
    for (; end - j >= G; j += G) {
        for (std::size_t k = 0; k < G && next < ahead; k += 8, next += 8)
            __builtin_prefetch(x + next);
        const double* const b = base + j;
        V acc[A];
        #pragma GCC unroll 8
        for (std::size_t a = 0; a < A; ++a) acc[a] = V{};
        for (std::size_t k = 0; k < n; ++k) {
            const V wk = L::splat(w[k]);
            #pragma GCC unroll 8
            for (std::size_t a = 0; a < A; ++a) acc[a] = acc[a] + wk * L::load(b + k + W * a);
        }
        #pragma GCC unroll 8
        for (std::size_t a = 0; a < A; ++a) L::store(out + j + W * a, acc[a]);
    }
    for (; end - j >= W; j += W) {
        const double* const b = base + j;
        V acc = V{};
        for (std::size_t k = 0; k < n; ++k) acc = acc + L::splat(w[k]) * L::load(b + k);
        L::store(out + j, acc);
    }
    for (; j < end; ++j) {
        const double* const b = base + j;
        double acc = 0.0;
        for (std::size_t k = 0; k < n; ++k) acc = acc + w[k] * b[k];
        out[j] = acc;
    }
}

}  // namespace
}  // namespace tavelo::fast::alma

// The entry point of one level (see alma_levels.hpp): W lanes, A vectors.
#define TAVELO_FAST_ALMA_ENTRIES(W, A)                                                            \
    void alma_windows(const double* w, std::size_t n, const double* x, double* out,             \
                      std::size_t begin, std::size_t end, std::size_t ahead) {                    \
        alma::windows<W, A>(w, n, x, out, begin, end, ahead);                                    \
    }
