// The vector types of the level bodies written with GCC's generic vectors: W
// neighbouring float64 values side by side (F) and a mask or bit view of them
// (I), two lanes at the baseline's width, four with AVX2.
#pragma once

#include <cstddef>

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

}  // namespace
}  // namespace tavelo::fast
