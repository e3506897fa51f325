// Batch drivers of the two-series classes: update on each pair in order from
// the current state, NaN (or a row of NaN) where update answers none.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "tavelo/error.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

inline void check_pair_batch_lengths(std::size_t na, std::size_t nb, std::size_t nout) {
    if (na != nb || na != nout) panic("both series and the output must be equal length");
}

// Single-valued classes: out[i] = update(a[i], b[i]) or NaN.
template <class Ind>
void pair_batch(Ind& ind, std::span<const double> a, std::span<const double> b,
                std::span<double> out) {
    check_pair_batch_lengths(a.size(), b.size(), out.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto v = ind.update(a[i], b[i]);
        out[i] = v ? *v : MISSING;
    }
}

// Classes answering K values: row i of the row-major out (K values per row).
template <std::size_t K, class Ind>
void pair_batch_rows(Ind& ind, std::span<const double> a, std::span<const double> b,
                     std::span<double> out) {
    check_pair_batch_lengths(a.size() * K, b.size() * K, out.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        put_row<K>(out.data() + i * K, ind.update(a[i], b[i]));
    }
}

// The loops of pair_driver and pair_rows_driver with the step inlined into
// them, as they are and with the fused multiply-add (see update_rows).
template <class Ind>
[[gnu::flatten, gnu::noinline]] void pair_loop(Ind& ind, std::span<const double> a,
                                               std::span<const double> b, std::span<double> out) {
    pair_batch(ind, a, b, out);
}

template <std::size_t K, class Ind>
[[gnu::flatten, gnu::noinline]] void pair_rows_loop(Ind& ind, std::span<const double> a,
                                                    std::span<const double> b,
                                                    std::span<double> out) {
    pair_batch_rows<K>(ind, a, b, out);
}

#if TAVELO_FMA_LEVEL
template <class Ind>
[[gnu::target("fma"), gnu::flatten, gnu::noinline]] void pair_loop_fma(
    Ind& ind, std::span<const double> a, std::span<const double> b, std::span<double> out) {
    pair_batch(ind, a, b, out);
}

template <std::size_t K, class Ind>
[[gnu::target("fma"), gnu::flatten, gnu::noinline]] void pair_rows_loop_fma(
    Ind& ind, std::span<const double> a, std::span<const double> b, std::span<double> out) {
    pair_batch_rows<K>(ind, a, b, out);
}
#endif

// pair_batch for a batch defined in the same source as its update, with the
// step inlined into the loop.
template <class Ind>
void pair_driver(Ind& ind, std::span<const double> a, std::span<const double> b,
                 std::span<double> out) {
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) {
        pair_loop_fma(ind, a, b, out);
        return;
    }
#endif
    pair_loop(ind, a, b, out);
}

// pair_batch_rows<K> the same way.
template <std::size_t K, class Ind>
void pair_rows_driver(Ind& ind, std::span<const double> a, std::span<const double> b,
                      std::span<double> out) {
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) {
        pair_rows_loop_fma<K>(ind, a, b, out);
        return;
    }
#endif
    pair_rows_loop<K>(ind, a, b, out);
}

}  // namespace tavelo
