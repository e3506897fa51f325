// The seeded loop of KAMA's exact batch, one copy per processor level: two
// lanes at level 0 (the baseline's vector width), four above.
//
// Every step performs update's operations in update's order: each window's
// path length summed afresh, oldest change first, then the efficiency ratio,
// the smoothing constant and the step of the average. The work of a step that
// needs only the inputs (the window sums, the ratio and the constant) is done
// a few steps ahead, W inputs side by side, in the same loop as the serial
// steps of the average, so that it runs while the average's chain waits.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>

#include "lane_types.hpp"
#include "levels.hpp"

namespace tavelo::fast::kama {
namespace {

// W neighbouring inputs side by side: F their values, I a mask of them.
template <std::size_t W>
struct Lanes : LaneIO<W> {
    using typename LaneIO<W>::F;
    using typename LaneIO<W>::I;
    static F abs(F a) { return F(I(a) & ~(I{} + (1ll << 63))); }
    // a where m is set, else +0.0.
    static F keep(I m, F a) { return F(m & I(a)); }
};

// The inputs kept in the linear buffer at a time (a block of finite ones) and
// the buffer's length; the window's m + 1 values stay in front of a block.
inline constexpr std::size_t KAMA_BLOCK = 512;
inline constexpr std::size_t KAMA_BUFFER = 4096;
// Inputs whose smoothing constants are made before the average steps there.
inline constexpr std::size_t KAMA_AHEAD = 8;

// x[begin .. end - 1] through the seeded steps; w holds the last m + 1 finite
// inputs, oldest first (updated), *value the average (updated). out[i] gets
// the average after input i, NaN for an input that is not finite (skipped).
// m is at most KAMA_BUFFER / 4.
template <std::size_t W>
void steady(const double* x, double* out, std::size_t begin, std::size_t end, std::size_t m,
            double* w, double* value_io, double fast_sc, double slow_sc) {
    using L = Lanes<W>;
    using F = typename L::F;
    constexpr std::size_t BLOCK = KAMA_BLOCK;
    constexpr std::size_t AHEAD = KAMA_AHEAD;
    double v[KAMA_BUFFER];  // v[top - m - 1 .. top - 1]: the window, oldest first
    double d[KAMA_BUFFER];  // d[k] = |v[k] - v[k - 1]|
    double sc[BLOCK + W];   // the smoothing constants of the block's inputs
    std::size_t at[BLOCK];  // where the block's inputs sit in x (a block with gaps)
    for (std::size_t k = 0; k <= m; ++k) v[k] = w[k];
    d[0] = 0.0;
    for (std::size_t k = 1; k <= m; ++k) d[k] = std::fabs(v[k] - v[k - 1]);
    std::size_t top = m + 1;
    double value = *value_io;
    const F zero{};
    std::size_t i = begin;
    while (i < end) {
        if (top + BLOCK + W > KAMA_BUFFER) {
            // Keep the last window (m + 1 values, and their changes) at the front.
            for (std::size_t k = 0; k <= m; ++k) {
                v[k] = v[top - m - 1 + k];
                d[k] = d[top - m - 1 + k];
            }
            top = m + 1;
        }
        double* const vt = v + top;
        double* const dt = d + top;
        const std::size_t i0 = i;
        std::size_t n = 0;
        bool straight = false;
        if (end - i >= BLOCK) {
            // A block of BLOCK finite inputs in a row: copied with their
            // changes, W at a time, and checked as they go.
            const double* xs = x + i;
            bool good = true;
            for (std::size_t u = 0; u < W; ++u) {
                good &= xs[u] * 0.0 == 0.0;
                vt[u] = xs[u];
                dt[u] = std::fabs(xs[u] - vt[u - 1]);
            }
            typename L::I ok = ~typename L::I{};
            for (std::size_t k = W; k < BLOCK; k += W) {
                const F q = L::load(xs + k);
                ok &= q * 0.0 == zero;
                L::store(vt + k, q);
                L::store(dt + k, L::abs(q - L::load(xs + k - 1)));
            }
            long long lanes[W];
            std::memcpy(lanes, &ok, sizeof ok);
            for (std::size_t u = 0; u < W; ++u) good &= lanes[u] != 0;
            if (good) {
                n = BLOCK;
                i += BLOCK;
                straight = true;
            }
        }
        if (!straight) {
            for (; n < BLOCK && i < end; ++i) {
                const double xi = x[i];
                if (!(xi * 0.0 == 0.0)) {
                    out[i] = std::numeric_limits<double>::quiet_NaN();
                    continue;
                }
                vt[n] = xi;
                dt[n] = std::fabs(xi - vt[n - 1]);
                at[n++] = i;
            }
            if (n == 0) break;
        }
        // Pads after the last input, for the lanes of its group.
        for (std::size_t k = 0; k < W; ++k) {
            vt[n + k] = vt[n - 1];
            dt[n + k] = 0.0;
        }
        // The smoothing constants of inputs j .. j + W - 1: each window's
        // changes (dw[j .. j + m - 1] for input j) summed oldest first, the
        // first change standing for 0.0 + it (a magnitude, never -0.0).
        const double* const dw = dt + 1 - m;
        const auto constants = [&](std::size_t j) __attribute__((always_inline)) {
            F vol = L::load(dw + j);
            std::size_t k = 1;
            for (; k + 1 < m; k += 2) {
                vol = vol + L::load(dw + j + k);
                vol = vol + L::load(dw + j + k + 1);
            }
            if (k < m) vol = vol + L::load(dw + j + k);
            const F xi = L::load(vt + j);
            const F change = L::abs(xi - L::load(vt + j - m));
            const F er = L::keep(vol != zero, change / vol);
            const F blend = (fast_sc - slow_sc) * er + slow_sc;
            L::store(sc + j, blend * blend);
        };
        const auto run = [&](auto pos) __attribute__((always_inline)) {
            std::size_t j = 0;
            for (; j < AHEAD && j < n; j += W) constants(j);
            for (j = 0; j + AHEAD + W <= n; j += W) {
                constants(j + AHEAD);
                // The next block's inputs and results on their way to the
                // cache (i is past this block), a line per eight inputs.
                if (j % 8 == 0 && i + j < end) {
                    __builtin_prefetch(x + i + j);
                    __builtin_prefetch(out + i + j, 1);
                }
                for (std::size_t u = 0; u < W; ++u) {
                    value = value + sc[j + u] * (vt[j + u] - value);
                    out[pos(j + u)] = value;
                }
            }
            for (std::size_t k = j + AHEAD; k < n; k += W) constants(k);
            for (; j < n; ++j) {
                value = value + sc[j] * (vt[j] - value);
                out[pos(j)] = value;
            }
        };
        if (straight)
            run([i0](std::size_t j) { return i0 + j; });
        else
            run([&at](std::size_t j) { return at[j]; });
        top += n;
    }
    for (std::size_t k = 0; k <= m; ++k) w[k] = v[top - m - 1 + k];
    *value_io = value;
}

}  // namespace
}  // namespace tavelo::fast::kama

// The entry point of one level (see kama_levels.hpp).
#define TAVELO_FAST_KAMA_ENTRIES(W)                                                               \
    void kama_exact_steady(const double* x, double* out, std::size_t begin, std::size_t end,     \
                           std::size_t m, double* w, double* value, double fast_sc,              \
                           double slow_sc) {                                                      \
        kama::steady<W>(x, out, begin, end, m, w, value, fast_sc, slow_sc);                      \
    }
