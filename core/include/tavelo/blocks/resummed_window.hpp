// A window of the last `period` entries of K terms each, with one running sum
// per term that is recomputed exactly every `period` pushes.
//
// Rolling sums drift as terms come and go; re-summing the window once per lap
// bounds that drift at constant amortised cost. Each sum is also a GuardedSum:
// exactly 0.0 while every held term is zero, and rebuilt from the window as
// soon as a term that overflowed it has left; the K sums rebuild together.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"

namespace tavelo {

template <std::size_t K>
struct ResummedWindow {
    using Entry = std::array<double, K>;

    FixedRing<Entry> ring;          // the held entries, oldest first
    std::array<GuardedSum, K> sums;  // one running sum per term
    std::uint64_t period = 1;       // window length, validated by the owner
    std::uint64_t counter = 0;      // pushes since the last exact recomputation

    // n must already be validated (1..MAX_PERIOD).
    explicit ResummedWindow(std::uint64_t n = 1) : ring(n), period(n) {}

    std::size_t size() const { return ring.size(); }
    bool full() const { return ring.full(); }
    double sum(std::size_t k) const { return sums[k].sum; }

    void clear() {
        ring.clear();
        for (auto& s : sums) s.reset();
        counter = 0;
    }

    // The exact sum of term k over the window, oldest first, from -0.0.
    double exact(std::size_t k) const {
        double s = -0.0;
        ring.for_each([&](const Entry& e) { s = s + e[k]; });
        return s;
    }

    // exact(k) for every term at once, in one pass over the window (each sum
    // in its own order, oldest first from -0.0, so each is exact(k) bit for bit).
    void exact_all(double* out) const {
        double s[K];
        for (std::size_t k = 0; k < K; ++k) s[k] = -0.0;
        ring.for_each([&](const Entry& e) {
            #pragma GCC unroll 4
            for (std::size_t k = 0; k < K; ++k) s[k] = s[k] + e[k];
        });
        for (std::size_t k = 0; k < K; ++k) out[k] = s[k];
    }

    // Drops the oldest entry when full, appends e, adds its terms, and re-sums
    // every term once `period` pushes have passed since the last re-sum.
    void push(const Entry& e) {
        if (ring.full()) {
            const Entry old = ring.front();
            ring.pop_front();
            for (std::size_t k = 0; k < K; ++k) sums[k].remove(old[k]);
        }
        ring.push_back(e);
        for (std::size_t k = 0; k < K; ++k) sums[k].add(e[k]);
        counter += 1;
        if (counter >= period) {
            for (std::size_t k = 0; k < K; ++k) sums[k].sum = exact(k);
            counter = 0;
        }
        // The sums usually form one ratio: when one is rebuilt, all are.
        bool rebuild = false;
        for (std::size_t k = 0; k < K; ++k) rebuild = rebuild || sums[k].due();
        for (std::size_t k = 0; k < K; ++k) sums[k].settle([&] { return exact(k); }, rebuild);
    }
};

// A ResummedWindow's state in locals for a batch loop: push is exactly the
// window's push, with the ring indices, the sums and the counter held here (in
// registers once inlined; nothing here is passed by address) and written back
// by store(). The rare re-sums read the ring through the window.
template <std::size_t K>
class ResummedLocal {
public:
    using Entry = std::array<double, K>;

    explicit ResummedLocal(ResummedWindow<K>& w)
        : w_(w), buf_(w.ring.data()), cap_(w.ring.capacity()), head_(w.ring.head()),
          len_(w.ring.size()), sums_(w.sums), counter_(w.counter) {}

    bool full() const { return len_ == cap_; }
    double sum(std::size_t k) const { return sums_.sum[k]; }

    [[gnu::always_inline]] void push(const Entry& e) {
        Entry old{};
        if (ring_push_local(buf_, cap_, head_, len_, e, old))
            #pragma GCC unroll 4
            for (std::size_t k = 0; k < K; ++k) sums_.remove(k, old[k]);
        #pragma GCC unroll 4
        for (std::size_t k = 0; k < K; ++k) sums_.add(k, e[k]);
        counter_ += 1;
        if (counter_ >= w_.period) [[unlikely]] {
            #pragma GCC unroll 4
            for (std::size_t k = 0; k < K; ++k) sums_.sum[k] = resum(w_, head_, len_, k);
            counter_ = 0;
        }
        sums_.settle_all([&](std::size_t k) { return resum(w_, head_, len_, k); });
    }

    // Writes the state back into the window.
    void store() {
        w_.ring.set_indices(head_, len_);
        sums_.store(w_.sums);
        w_.counter = counter_;
    }

private:
    [[gnu::noinline]] static double resum(ResummedWindow<K>& w, std::size_t head,
                                          std::size_t len, std::size_t k) {
        w.ring.set_indices(head, len);
        return w.exact(k);
    }

    ResummedWindow<K>& w_;
    Entry* buf_;
    std::size_t cap_, head_, len_;
    GuardedSumsLocal<K> sums_;
    std::uint64_t counter_;
};

}  // namespace tavelo
