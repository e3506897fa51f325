// The indicator contract and its default batch driver.
//
// An indicator is a plain value type with:
//   static Result<T> create(params...)      validated construction
//   OptDouble update(In)                    none while warming up / for unusable input
//                                           (std::optional<Out> for other answers)
//   void batch(std::span<const double>, std::span<double>)   (or its own batch form)
//   void reset()                            back to the state right after create
//   const char* name() const                fixed name, as a rule the class name
//   bool is_ready() const
//   std::uint64_t warmup_period() const
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

// GCC and Clang on x86 compile the default driver's loop a second time with
// the fused multiply-add instruction, chosen at run time by cpu_level().
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define TAVELO_FMA_LEVEL 1
#else
#define TAVELO_FMA_LEVEL 0
#endif

namespace tavelo {

// The processor level of the vectorised kernels (tavelo/fast/framework.hpp):
// 1 and above have AVX2 and FMA.
int cpu_level();

// The missing value inside a float result: the default quiet NaN, sign bit clear.
inline constexpr double MISSING = std::numeric_limits<double>::quiet_NaN();

// Number of window laps between exact re-summations of a running window sum.
inline constexpr std::uint64_t RESUM_LAPS = 16;

inline bool finite(double x) { return std::isfinite(x); }

// Whether every value is finite (neither NaN nor infinite).
inline bool all_finite(std::span<const double> x) {
    for (double v : x)
        if (!finite(v)) return false;
    return true;
}

// out[i] = step(x[i]) or NaN where the step answers none, in order.
template <class Step>
void step_batch(Step&& step, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        auto v = step(x[i]);
        out[i] = v ? *v : MISSING;
    }
}

// One row of a multi-output batch: the K values of the answer, or K NaN where
// there is none (the answer tested once per row, not once per value).
template <std::size_t K>
inline void put_row(double* row, const std::optional<std::array<double, K>>& v) {
    if (v) {
        for (std::size_t k = 0; k < K; ++k) row[k] = (*v)[k];
    } else {
        for (std::size_t k = 0; k < K; ++k) row[k] = MISSING;
    }
}

// Rows of K values per input: out[K i .. K i + K) = step(x[i]) or K NaN where
// the step answers none, in order. The row driver of the multi-output batches.
template <std::size_t K, class Step>
void step_rows(Step&& step, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(K * x.size(), out.size());
    for (std::size_t i = 0; i < x.size(); ++i) put_row<K>(out.data() + K * i, step(x[i]));
}

#if TAVELO_FMA_LEVEL
// The default driver's loop compiled with the processor's fused multiply-add,
// for the machines that have one, with everything it calls inlined where the
// body is visible: std::fma is then one instruction instead of a call into the
// maths library. It is correctly rounded either way, and no other operation
// changes, so the bits are those of the baseline loop.
template <class Ind>
[[gnu::target("fma"), gnu::flatten, gnu::noinline]] void update_loop_fma(
    Ind& ind, std::span<const double> x, std::span<double> out) {
    step_batch([&](double v) { return ind.update(v); }, x, out);
}
#endif

// Default batch driver: out[i] = update(x[i]) or NaN, in order. The state
// afterwards is exactly what the same run of update calls leaves.
template <class Ind>
void batch_driver(Ind& ind, std::span<const double> x, std::span<double> out) {
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) {
        update_loop_fma(ind, x, out);
        return;
    }
#endif
    step_batch([&](double v) { return ind.update(v); }, x, out);
}

// The row driver's loop with the step inlined into it, compiled as it is
// and, where the processor has one, with the fused multiply-add (like
// update_loop_fma). Neither copy leaves a call of update behind.
template <std::size_t K, class Ind>
[[gnu::flatten, gnu::noinline]] void update_rows(Ind& ind, std::span<const double> x,
                                                 std::span<double> out) {
    step_rows<K>([&](double v) { return ind.update(v); }, x, out);
}

#if TAVELO_FMA_LEVEL
template <std::size_t K, class Ind>
[[gnu::target("fma"), gnu::flatten, gnu::noinline]] void update_rows_fma(
    Ind& ind, std::span<const double> x, std::span<double> out) {
    step_rows<K>([&](double v) { return ind.update(v); }, x, out);
}
#endif

// The row driver of a multi-output batch defined in the same source as its
// update: rows of K values, update(x[i]) or K NaN, in order, with the step
// inlined into the loop.
template <std::size_t K, class Ind>
void rows_driver(Ind& ind, std::span<const double> x, std::span<double> out) {
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) {
        update_rows_fma<K>(ind, x, out);
        return;
    }
#endif
    update_rows<K>(ind, x, out);
}

}  // namespace tavelo
