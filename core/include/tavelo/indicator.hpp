// The indicator contract and its default batch driver.
//
// An indicator is a plain value type with:
//   static Result<T> create(params...)      validated construction
//   std::optional<Out> update(In)           none while warming up / for unusable input
//   void batch(std::span<const double>, std::span<double>)   (or its own batch form)
//   void reset()                            back to the state right after create
//   const char* name() const                fixed name, as a rule the class name
//   bool is_ready() const
//   std::uint64_t warmup_period() const
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "tavelo/error.hpp"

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
[[gnu::always_inline]] inline void step_batch(Step&& step, std::span<const double> x,
                                              std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const double* xp = x.data();
    double* op = out.data();
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = step(xp[i]);
        op[i] = v ? *v : MISSING;
    }
}

// Rows of K values per input: out[K i .. K i + K) = step(x[i]) or K NaN where
// the step answers none, in order. The row driver of the multi-output batches.
template <std::size_t K, class Step>
[[gnu::always_inline]] inline void step_rows(Step&& step, std::span<const double> x,
                                             std::span<double> out) {
    check_batch_lengths(K * x.size(), out.size());
    const double* xp = x.data();
    double* op = out.data();
    const std::size_t n = x.size();
    for (std::size_t i = 0; i < n; ++i) {
        const auto r = step(xp[i]);
        if (r) {
            for (std::size_t k = 0; k < K; ++k) op[K * i + k] = (*r)[k];
        } else {
            for (std::size_t k = 0; k < K; ++k) op[K * i + k] = MISSING;
        }
    }
}

// Whether a batch may run on a moved-out working copy of the object: the move
// there and back must be cheap and unable to throw.
template <class T>
inline constexpr bool runs_on_local_copy =
    std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T> &&
    sizeof(T) <= 1024;

// Moves a working copy back to where it came from when the batch ends, on an
// exception too.
template <class T>
struct MoveBack {
    T& home;
    T& work;
    ~MoveBack() { home = std::move(work); }
};

// The loop of the default driver.
template <class Ind>
[[gnu::always_inline]] inline void update_run(Ind& ind, const double* x, double* out,
                                              std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        const auto v = ind.update(x[i]);
        out[i] = v ? *v : MISSING;
    }
}

// The loop on a working copy of the object that lives on the stack and is
// moved back afterwards (on an exception too). The copy's address is never
// seen by the output, so the compiler may keep its fields in registers across
// the loop instead of storing and reloading them for every element written.
// Objects that are large or cannot move without throwing run in place.
template <class Ind>
[[gnu::always_inline]] inline void update_loop(Ind& ind, const double* x, double* out,
                                               std::size_t n) {
    if constexpr (runs_on_local_copy<Ind>) {
        Ind work(std::move(ind));
        MoveBack<Ind> back{ind, work};
        update_run(work, x, out, n);
    } else {
        update_run(ind, x, out, n);
    }
}

// The loop with everything it calls inlined where the body is visible.
template <class Ind>
[[gnu::flatten, gnu::noinline]] void update_loop_flat(Ind& ind, const double* x, double* out,
                                                      std::size_t n) {
    update_loop(ind, x, out, n);
}

#if TAVELO_FMA_LEVEL
// The same loop compiled with the processor's fused multiply-add, for the
// machines that have one: std::fma is then one instruction instead of a call
// into the maths library. It is correctly rounded either way, and no other
// operation changes, so the bits are those of the baseline loop.
template <class Ind>
[[gnu::target("fma"), gnu::flatten, gnu::noinline]] void update_loop_fma(Ind& ind,
                                                                          const double* x,
                                                                          double* out,
                                                                          std::size_t n) {
    update_loop(ind, x, out, n);
}
#endif

// Default batch driver: out[i] = update(x[i]) or NaN, in order. The state
// afterwards is exactly what the same run of update calls leaves.
template <class Ind>
void batch_driver(Ind& ind, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) {
        update_loop_fma(ind, x.data(), out.data(), x.size());
        return;
    }
#endif
    update_loop_flat(ind, x.data(), out.data(), x.size());
}

}  // namespace tavelo
