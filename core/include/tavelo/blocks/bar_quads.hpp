// The per-bar map of valid_runs.hpp on four neighbouring bars at once, compiled
// for AVX2 (processor level 1 and up; the caller chooses by cpu_level()). The
// checks' four-lane forms are in valid_runs.hpp.
#pragma once

#include <cstddef>
#include <cstring>

#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

#if defined(__x86_64__)
// The four neighbouring bars i .. i + 3 of a column.
struct BarQuad {
    std::size_t i;
};
inline detail::f64x4 bar_col(const double* p, BarQuad at) {
    detail::f64x4 v;
    std::memcpy(&v, p + at.i, sizeof v);
    return v;
}

// map_bars four bars at a time: f also takes four bars' values (f64x4) and
// answers {values, the m64x4 test}. The same operations lane by lane, so the
// same bits as map_bars.
template <class F, class... Col>
[[gnu::target("avx2"), gnu::flatten]] bool map_bars_wide(std::size_t i0, std::size_t i1,
                                                         double* out, F&& f,
                                                         const Col*... cols) {
    detail::m64x4 a = ~detail::m64x4{};
    std::size_t i = i0;
    for (; i1 - i >= 4; i += 4) {
        const auto [v, ok] = f(bar_col(cols, BarQuad{i})...);
        detail::lanes_store(out + i, v);
        a = a & ok;
    }
    bool good = ((a[0] & a[1]) & (a[2] & a[3])) == -1;
    for (; i < i1; ++i) {
        const auto [v, ok] = f(cols[i]...);
        out[i] = v;
        good &= static_cast<bool>(ok);
    }
    return good;
}

#endif

// map_bars, four bars at a time at processor level 1 and up.
template <class F, class... Col>
inline bool map_bars_at_level(std::size_t i0, std::size_t i1, double* out, F&& f,
                              const Col*... cols) {
#if defined(__x86_64__)
    if (cpu_level() >= 1) return map_bars_wide(i0, i1, out, f, cols...);
#endif
    return map_bars(i0, i1, out, f, cols...);
}

}  // namespace tavelo
