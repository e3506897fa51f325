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
// remove_nonnegative and settle, one step at a time; load and store move the
// state between here and the owner's sums.
template <std::size_t K>
struct GuardedSumsLocal {
    double sum[K];
    std::uint64_t nonzero[K], huge[K];
    // The step's flags (GuardedSum's huge_left, took_nonnegative, left_nonnegative).
    bool huge_left[K] = {};
    bool took_nonnegative[K] = {};
    double left_nonnegative[K] = {};

    explicit GuardedSumsLocal(const std::array<GuardedSum, K>& g) {
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            sum[k] = g[k].sum;
            nonzero[k] = g[k].nonzero;
            huge[k] = g[k].huge;
        }
    }
    // The flags are clear between steps, as settle leaves them.
    void store(std::array<GuardedSum, K>& g) const {
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            g[k].sum = sum[k];
            g[k].nonzero = nonzero[k];
            g[k].huge = huge[k];
        }
    }

    void add(std::size_t k, double t) {
        sum[k] = sum[k] + t;
        nonzero[k] += (t != 0.0);
        huge[k] += GuardedSum::is_huge(t);
    }
    void remove(std::size_t k, double t) {
        sum[k] = sum[k] - t;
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
    bool due(std::size_t k) const {
        return nonzero[k] != 0 &&
               ((!std::isfinite(sum[k]) && (huge[k] == 0 || huge_left[k])) ||
                (took_nonnegative[k] &&
                 left_nonnegative[k] >= GuardedSum::ABSORBED_RATIO * sum[k]));
    }
    // Ends the step: every sum settles, all K rebuilt together (resum(k) gives
    // the exact sum of term k) when any is due.
    template <class Resum>
    [[gnu::always_inline]] void settle_all(Resum&& resum) {
        bool rebuild = false;
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) rebuild = rebuild || due(k);
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) {
            if (nonzero[k] == 0)
                sum[k] = 0.0;
            else if (rebuild) [[unlikely]]
                sum[k] = resum(k);
            huge_left[k] = false;
            took_nonnegative[k] = false;
            left_nonnegative[k] = 0.0;
        }
    }
};

}  // namespace tavelo
