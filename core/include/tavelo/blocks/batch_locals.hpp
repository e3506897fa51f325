// Window states held in locals by the batch loops: a FixedRing's indices and
// a set of GuardedSums in scalars, so that once inlined they stay in registers
// across a run of inputs instead of being stored and reloaded at every step.
// The loops load them from the owner's state and write them back afterwards.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"

namespace tavelo {

// push_back (after pop_front when full) on a ring whose indices a batch loop
// holds in locals: true with the dropped oldest value in `old` when it was full.
template <class T>
[[gnu::always_inline]] inline bool ring_push_local(T* buf, std::size_t cap, std::size_t& head,
                                                   std::size_t& len, const T& x, T& old) {
    if (len == cap) {
        old = buf[head];
        buf[head] = x;
        head = head + 1 == cap ? 0 : head + 1;
        return true;
    }
    const std::size_t j = head + len;
    buf[j >= cap ? j - cap : j] = x;
    ++len;
    return false;
}

// K GuardedSums held in scalars for a batch loop (in registers once inlined;
// nothing here is passed by address): the same add, remove,
// remove_nonnegative, remove_watched and settle, one step at a time; load and store move the
// state between here and the owner's sums.
template <std::size_t K>
struct GuardedSumsLocal {
    double sum[K];
    std::uint64_t nonzero[K], huge[K];
    double magnitude[K];
    // The step's flags (GuardedSum's huge_left, took_nonnegative,
    // left_nonnegative, took_watched, left_watched).
    bool huge_left[K] = {};
    bool took_nonnegative[K] = {};
    double left_nonnegative[K] = {};
    bool took_watched[K] = {};
    double left_watched[K] = {};

    explicit GuardedSumsLocal(const std::array<GuardedSum, K>& g) {
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            sum[k] = g[k].sum;
            nonzero[k] = g[k].nonzero;
            huge[k] = g[k].huge;
            magnitude[k] = g[k].magnitude;
        }
    }
    // The flags are clear between steps, as settle leaves them.
    void store(std::array<GuardedSum, K>& g) const {
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            g[k].sum = sum[k];
            g[k].nonzero = nonzero[k];
            g[k].huge = huge[k];
            g[k].magnitude = magnitude[k];
        }
    }

    void add(std::size_t k, double t) {
        sum[k] = sum[k] + t;
        magnitude[k] = magnitude[k] + std::fabs(t);
        nonzero[k] += (t != 0.0);
        huge[k] += GuardedSum::is_huge(t);
    }
    void remove(std::size_t k, double t) {
        sum[k] = sum[k] - t;
        magnitude[k] = magnitude[k] - std::fabs(t);
        nonzero[k] -= (t != 0.0);
        if (GuardedSum::is_huge(t)) {
            huge[k] -= 1;
            huge_left[k] = true;
        }
    }
    void remove_nonnegative(std::size_t k, double t) {
        remove(k, t);
        took_nonnegative[k] = true;
        if (t > left_nonnegative[k]) left_nonnegative[k] = t;
    }
    void remove_watched(std::size_t k, double t) {
        remove(k, t);
        watch(k, t);
    }
    void remove_nonnegative_watched(std::size_t k, double t) {
        remove_nonnegative(k, t);
        watch(k, t);
    }
    // The end of a step whose one sum (K is 1) took its term with add and
    // gave up t >= 0 (when `took`) with remove: settle_all as after
    // remove_nonnegative_watched, the flags set only where they can matter
    // (GuardedSum::weigh_nonnegative's test, `terms` as there), so that on an
    // ordinary step settle_all runs with none set.
    template <class Resum>
    [[gnu::always_inline]] void settle_weighing_nonnegative(bool took, double t, double terms,
                                                           Resum&& resum) {
        static_assert(K == 1);
        if (took && (t >= GuardedSum::ABSORBED_RATIO * sum[0] ||
                     t * terms >= GuardedSum::WATCHED_RATIO * magnitude[0] ||
                     !std::isfinite(magnitude[0]))) [[unlikely]] {
            took_nonnegative[0] = true;
            if (t > left_nonnegative[0]) left_nonnegative[0] = t;
            watch(0, t);
            settle_all(resum);
        } else {
            // Clear already (no remove of this step set them); said again so
            // that this settle_all is compiled without their tests.
            took_nonnegative[0] = took_watched[0] = false;
            left_nonnegative[0] = left_watched[0] = 0.0;
            settle_all(resum);
        }
    }
    void watch(std::size_t k, double t) {
        took_watched[k] = true;
        const double a = std::fabs(t);
        if (a > left_watched[k]) left_watched[k] = a;
    }
    // GuardedSum's self_due and magnitude_lost of sum k.
    bool due(std::size_t k) const {
        return nonzero[k] != 0 &&
               ((!std::isfinite(sum[k]) && (huge[k] == 0 || huge_left[k])) ||
                (took_nonnegative[k] &&
                 left_nonnegative[k] >= GuardedSum::ABSORBED_RATIO * sum[k]) ||
                (took_watched[k] && !std::isfinite(magnitude[k]) &&
                 (huge[k] == 0 || huge_left[k])));
    }
    // GuardedSum::any_due over the K sums.
    bool any_due() const {
        bool watched = false;
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            if (due(k)) return true;
            watched = watched || took_watched[k];
        }
        if (!watched) return false;
        double weight = 0.0, scale = 0.0;
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k)
            weight = weight + (took_watched[k] ? left_watched[k] * (count(k) + 1.0) : 0.0);
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k)
            scale = scale + (nonzero[k] != 0 ? magnitude[k] : 0.0);
        return GuardedSum::watched_trips(weight, scale);
    }
    // The non-zero terms of sum k as a double (far below 2^63, so converted
    // as a signed count: one instruction, where an unsigned one takes several).
    double count(std::size_t k) const {
        return static_cast<double>(static_cast<std::int64_t>(nonzero[k]));
    }
    // Ends the step: every sum settles, all K rebuilt together (resum(k) gives
    // the exact sum of term k, or its GuardedSum::Exact) when any is due.
    template <class Resum>
    [[gnu::always_inline]] void settle_all(Resum&& resum) {
        const bool rebuild = any_due();
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            if (nonzero[k] == 0) {
                sum[k] = 0.0;
                magnitude[k] = 0.0;
            } else if (rebuild) [[unlikely]] {
                take(k, resum(k));
            }
            huge_left[k] = false;
            took_nonnegative[k] = false;
            left_nonnegative[k] = 0.0;
            took_watched[k] = false;
            left_watched[k] = 0.0;
        }
    }
    void take(std::size_t k, double s) {
        sum[k] = s;
        magnitude[k] = std::fabs(s);
    }
    void take(std::size_t k, const GuardedSum::Exact& e) {
        sum[k] = e.sum;
        magnitude[k] = e.magnitude;
    }
};

}  // namespace tavelo
