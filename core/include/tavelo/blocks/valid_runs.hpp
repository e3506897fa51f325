// The bar checks of the column batches, made cheap: bars are checked a chunk at
// a time with branch-free tests, two neighbouring bars per vector operation, so
// the check runs while the chunk is in cache; the chunk is fed only once every
// bar of it passed. A chunk with a bad bar is fed up to that bar. The effect is
// exactly a check before each bar.
#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace tavelo {

// Bars checked together before any of them is fed.
inline constexpr std::size_t BAR_CHUNK = 256;

namespace detail {

using f64x2 = double __attribute__((vector_size(16)));
using m64x2 = decltype(f64x2{} == f64x2{});

}  // namespace detail

// Where a bar check reads its columns: one bar (a std::size_t index) or the two
// neighbouring bars i and i + 1 at once.
struct BarPair {
    std::size_t i;
};
inline double bar_col(const double* p, std::size_t i) { return p[i]; }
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
    return (h * 0.0 == 0.0) & (l * 0.0 == 0.0) & (l <= c) & (c <= h);
}

// A high/low pair: both finite and high >= low.
template <class V>
inline auto hl_bar_passes(V h, V l) {
    return (h * 0.0 == 0.0) & (l * 0.0 == 0.0) & (l <= h);
}

// A whole candle passes the candle checks: finite high and low, open and close
// between them, a finite volume that is not negative.
template <class V>
inline auto candle_passes(V o, V h, V l, V c, V v) {
    return (h * 0.0 == 0.0) & (l * 0.0 == 0.0) & (l <= o) & (o <= h) & (l <= c) & (c <= h) &
           (v * 0.0 == 0.0) & (v >= 0.0);
}

// Whether bars i0 .. i1 - 1 all pass; `passes(at)` takes a std::size_t or a
// BarPair (see bar_col). Every bar is examined.
template <class Passes>
bool bars_pass(std::size_t i0, std::size_t i1, Passes&& passes) {
    detail::m64x2 a = ~detail::m64x2{};
    detail::m64x2 b = a;
    std::size_t i = i0;
    for (; i1 - i >= 4; i += 4) {
        a &= passes(BarPair{i});
        b &= passes(BarPair{i + 2});
    }
    a &= b;
    bool ok = (a[0] & a[1]) == -1;
    for (; i < i1; ++i) ok &= static_cast<bool>(passes(i));
    return ok;
}

// Calls run(i0, i1) on consecutive runs of passing bars of 0 .. n - 1 in order
// and answers the index of the first bar that fails (n when every bar passes).
// `passes` as for bars_pass.
template <class Passes, class Run>
std::size_t valid_runs(std::size_t n, Passes&& passes, Run&& run) {
    std::size_t i0 = 0;
    while (i0 < n) {
        const std::size_t i1 = n - i0 > BAR_CHUNK ? i0 + BAR_CHUNK : n;
        if (!bars_pass(i0, i1, passes)) {
            std::size_t bad = i0;
            while (passes(bad)) ++bad;
            if (bad > i0) run(i0, bad);
            return bad;
        }
        run(i0, i1);
        i0 = i1;
    }
    return n;
}

}  // namespace tavelo
