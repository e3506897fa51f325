// The sorted rolling window: the last n values held at the same time in arrival
// order and in ascending IEEE 754 total order, so that order statistics (median,
// quantiles) are read in constant time after each push.
//
// Embedded by the rank statistics (rolling quantile, IQR, median absolute
// deviation), the tail-risk ratios, the median average, the quartile and median
// bands and the volatility histories. Every user rejects non-finite values before
// they reach the window.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <span>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/error.hpp"

namespace tavelo {

// The bits of x as a signed integer, with every bit but the sign flipped for a
// negative x: keys compare as signed integers in IEEE 754 total order
// (numeric order, -0.0 before +0.0). Equal keys mean identical bits.
inline std::int64_t total_order_key(double x) {
    const std::int64_t b = std::bit_cast<std::int64_t>(x);
    return b ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(b >> 63) >> 1);
}

// The double whose total_order_key is k (the key is its own inverse).
inline double from_total_order_key(std::int64_t k) {
    return std::bit_cast<double>(k ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(k >> 63) >> 1));
}

// Midpoint of a and b without overflow in the intermediate sum.
inline double safe_midpoint(double a, double b) {
    constexpr double HALF_MAX = 8.988465674311579e307;
    if (std::fabs(a) <= HALF_MAX && std::fabs(b) <= HALF_MAX) return (a + b) * 0.5;
    return a * 0.5 + b * 0.5;
}

// Interpolated order statistic at q in [0, 1] of m >= 1 ascending values:
// pos = (m - 1) * q, lo = floor(pos); s[m - 1] when lo >= m - 1, otherwise
// (s[lo + 1] - s[lo]) * (pos - floor(pos)) + s[lo], in that order; when that
// difference overflows, s[lo] * (1 - f) + s[lo + 1] * f with f = pos - floor(pos).
double sorted_quantile(std::span<const double> s, double q);

// Middle value of m >= 1 ascending values, or the safe midpoint of the two
// middle ones for an even count.
inline double sorted_median(std::span<const double> s) {
    const std::size_t m = s.size();
    if (m == 0) panic("median of an empty window");
    if (m % 2 == 1) return s[m / 2];
    return safe_midpoint(s[m / 2 - 1], s[m / 2]);
}

struct SortedWindow {
    std::uint64_t capacity;      // n, 1..MAX_PERIOD, validated by the owner
    FixedRing<double> arrival;   // the values held, oldest first
    std::vector<double> sorted;  // the same values, ascending by total_order_key

    // Both orders reserved for n values; nothing grows afterwards.
    explicit SortedWindow(std::uint64_t n = 1) : capacity(n), arrival(n) { sorted.reserve(n); }
};

inline SortedWindow sorted_window_new(std::uint64_t n) { return SortedWindow(n); }

// Adds the finite value x, evicting the oldest value when n are held.
void sorted_window_push(SortedWindow& w, double x);

// Adds x to the arrival order alone, evicting the oldest when n are held; the
// sorted order is left as it is. For owners that suspend the sorted upkeep and
// bring it back with sorted_window_resync.
void sorted_window_push_arrival(SortedWindow& w, double x);

// Rebuilds the sorted order from the arrival order.
void sorted_window_resync(SortedWindow& w);

// Empties both orders; the capacity and the reserved room stay.
inline void sorted_window_clear(SortedWindow& w) {
    w.arrival.clear();
    w.sorted.clear();
}

inline std::uint64_t sorted_window_len(const SortedWindow& w) { return w.arrival.size(); }
inline bool sorted_window_is_full(const SortedWindow& w) { return w.arrival.size() == w.capacity; }
inline std::span<const double> sorted_window_sorted(const SortedWindow& w) {
    return {w.sorted.data(), w.sorted.size()};
}

// ---- The sorted order as total-order keys, for batch loops.
// Keys compare with one integer comparison, so a search over them runs without
// a branch per step; a run of pushes works on the keys and writes the doubles
// back once (the keys of equal values are equal and their bits identical, so
// the order of ties cannot differ from the one sorted_window_push keeps).

// Smallest index whose key is not below k in the m >= 0 ascending keys (m when
// none): a halving of fixed steps for a given m, each step a conditional move.
inline std::size_t sorted_keys_lower_bound(const std::int64_t* keys, std::size_t m,
                                           std::int64_t k) {
    if (m == 0) return 0;
    const std::int64_t* base = keys;
    while (m > 1) {
        const std::size_t half = m / 2;
        base = (base[half - 1] < k) ? base + half : base;
        m -= half;
    }
    return static_cast<std::size_t>(base - keys) + (*base < k ? 1 : 0);
}

// Inserts the key k into the m ascending keys (room for m + 1), before any
// equal key.
inline void sorted_keys_insert(std::int64_t* keys, std::size_t m, std::int64_t k) {
    const std::size_t q = sorted_keys_lower_bound(keys, m, k);
    for (std::size_t i = m; i > q; --i) keys[i] = keys[i - 1];
    keys[q] = k;
}

// Replaces the key at p (the first of the keys equal to the leaving one) among
// ascending keys by `entering`, whose lower bound among the same keys is q,
// keeping the order: the keys between the two positions move by one place, in
// one pass.
inline void sorted_keys_move(std::int64_t* keys, std::size_t p, std::size_t q,
                             std::int64_t entering) {
    if (q <= p) {
        for (std::size_t i = p; i > q; --i) keys[i] = keys[i - 1];
        keys[q] = entering;
    } else {
        for (std::size_t i = p; i + 1 < q; ++i) keys[i] = keys[i + 1];
        keys[q - 1] = entering;
    }
}

// Replaces one key equal to `leaving` among the m ascending keys by `entering`,
// keeping the order.
inline void sorted_keys_replace(std::int64_t* keys, std::size_t m, std::int64_t leaving,
                                std::int64_t entering) {
    sorted_keys_move(keys, sorted_keys_lower_bound(keys, m, leaving),
                     sorted_keys_lower_bound(keys, m, entering), entering);
}

// Interpolated quantile of the held values; at least one value must be held.
inline double sorted_window_quantile(const SortedWindow& w, double q) {
    return sorted_quantile(sorted_window_sorted(w), q);
}

// Median of the held values; at least one value must be held.
inline double sorted_window_median(const SortedWindow& w) {
    return sorted_median(sorted_window_sorted(w));
}

}  // namespace tavelo
