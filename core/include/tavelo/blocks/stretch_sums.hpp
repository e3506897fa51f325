// Running window sums re-summed on a schedule, taken over a column whose every
// value is at hand. A re-sum owes nothing to the sum before it, so the
// stretches from one re-sum to the next are independent: four (or two) of
// them run side by side as the lanes of two-value vectors, their chains of
// additions overlapping, each lane in the order a lone loop takes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavelo/blocks/valid_runs.hpp"

namespace tavelo {

// The order of a step's two operations on the running sum.
enum class StretchOrder {
    add_then_remove,  // (sum + p[k]) - p[k - n]
    remove_then_add,  // (sum - p[k - n]) + p[k]
};

// The running sums of the windows of n values ending at bars k0 .. k1 - 1 of p
// into o[k0 .. k1) (p[k0 - n ..] must be readable; o must not overlap p): a
// step takes the newest value in and the one n back out in the given order,
// and the step that brings `since` (the steps since the last re-sum, carried
// in and out) to n re-sums the window oldest first from -0.0 instead. sum is
// carried in and out. The same bits as the lone loop.
template <StretchOrder Order>
void stretch_sums(const double* p, double* o, std::size_t k0, std::size_t k1, std::size_t n,
                  double& sum, std::uint64_t& since) {
    using namespace detail;
    const auto step = [](auto s, auto in, auto out) {
        if constexpr (Order == StretchOrder::add_then_remove)
            return (s + in) - out;
        else
            return (s - out) + in;
    };
    // The bar whose step re-sums first.
    const std::size_t first = k0 + (n - 1 - since);
    std::size_t k = k0;
    double s = sum;
    for (; k < k1 && k < first; ++k) o[k] = s = step(s, p[k], p[k - n]);
    const auto pair_at = [&](std::size_t q) { return f64x2{p[q], p[q + n]}; };
    const auto put = [&](std::size_t q, f64x2 v) {
        o[q] = v[0];
        o[q + n] = v[1];
    };
    // k is a re-sum bar from here on.
    for (; k < k1 && k1 - k >= 4 * n; k += 4 * n) {
        f64x2 a{-0.0, -0.0}, b{-0.0, -0.0};
        for (std::size_t j = n; j-- > 0;) {
            a = a + pair_at(k - j);
            b = b + pair_at(k + 2 * n - j);
        }
        put(k, a);
        put(k + 2 * n, b);
        for (std::size_t q = k + 1; q < k + n; ++q) {
            a = step(a, pair_at(q), pair_at(q - n));
            b = step(b, pair_at(q + 2 * n), pair_at(q + n));
            put(q, a);
            put(q + 2 * n, b);
        }
    }
    for (; k < k1 && k1 - k >= 2 * n; k += 2 * n) {
        f64x2 a{-0.0, -0.0};
        for (std::size_t j = n; j-- > 0;) a = a + pair_at(k - j);
        put(k, a);
        for (std::size_t q = k + 1; q < k + n; ++q) {
            a = step(a, pair_at(q), pair_at(q - n));
            put(q, a);
        }
    }
    for (; k < k1; k += n) {
        s = -0.0;
        for (std::size_t j = n; j-- > 0;) s = s + p[k - j];
        o[k] = s;
        const std::size_t stop = k1 - k > n ? k + n : k1;
        for (std::size_t q = k + 1; q < stop; ++q) o[q] = s = step(s, p[q], p[q - n]);
    }
    if (k1 > k0) sum = o[k1 - 1];
    since = (since + (k1 - k0)) % n;
}

}  // namespace tavelo
