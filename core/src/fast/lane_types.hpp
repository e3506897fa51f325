// The vector types of the level bodies written with GCC's generic vectors: W
// neighbouring float64 values side by side (F) and a mask or bit view of them
// (I), two lanes at the baseline's width, four with AVX2.
#pragma once

#include <cstddef>
#include <cstring>

namespace tavelo::fast {
namespace {

using f64x2 = double __attribute__((vector_size(16)));
using i64x2 = long long __attribute__((vector_size(16)));
using f64x4 = double __attribute__((vector_size(32)));
using i64x4 = long long __attribute__((vector_size(32)));

template <std::size_t W>
struct LaneTypes;
template <>
struct LaneTypes<2> {
    using F = f64x2;
    using I = i64x2;
};
template <>
struct LaneTypes<4> {
    using F = f64x4;
    using I = i64x4;
};

// W neighbouring values read from p, or written to it (any alignment).
template <class F>
inline F load_lanes(const double* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class F>
inline void store_lanes(double* p, F v) {
    std::memcpy(p, &v, sizeof v);
}

// The types, loads and stores of W lanes, for a body's own lane operations to
// build on.
template <std::size_t W>
struct LaneIO {
    using F = typename LaneTypes<W>::F;
    using I = typename LaneTypes<W>::I;
    static F load(const double* p) { return load_lanes<F>(p); }
    static void store(double* p, F v) { store_lanes(p, v); }
};

}  // namespace
}  // namespace tavelo::fast
