// recentered_push over a whole column, for the batches of the single-series
// RecenteredSums users (and recentered_pair_push over two columns, for the
// RecenteredPairSums users): the sums and the ring's indices live in locals for the
// loop (the rare re-summations run the shared steps on the owner's state), so
// the hot part keeps them in registers. Exactly the steps of recentered_push;
// the state ends where the same run of pushes leaves it.
#pragma once

#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// For each x[i]: a NaN or an infinity calls missing(i) and changes nothing;
// a finite value is pushed, then emit(i, sums, value) once the window is full
// (the sums as that push leaves them), else missing(i); missing(i) also while
// the sums are lost (their precision guard's budget spent). emit(i, sums,
// value, window) where it takes the window's values too (a RingView, oldest
// first).
template <int P, class Emit, class Missing>
[[gnu::always_inline]] inline void recentered_run(RecenteredSums& s, FixedRing<double>& ring,
                                                  std::span<const double> x, Emit&& emit,
                                                  Missing&& missing) {
    double* const buf = ring.data();
    const std::size_t cap = ring.capacity();
    std::size_t head = ring.head();
    std::size_t len = ring.size();
    RecenteredSums l = s;
    // The shared re-summations, on the owner's state.
    const auto resum = [&](bool restart) {
        s = l;
        ring.set_indices(head, len);
        if (restart)
            recenter<P>(s, ring);
        else
            recentered_refresh<P>(s, ring);
        l = s;
    };
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double v = x[i];
        if (!finite(v)) {
            missing(i);
            continue;
        }
        double old = 0.0;
        if (ring_push_local(buf, cap, head, len, v, old)) recentered_remove<P>(l, old);
        recentered_add<P>(l, v);
        l.updates_since_recentre += 1;
        if (l.updates_since_recentre >= cap) [[unlikely]] {
            resum(true);
        } else if (l.run == cap) [[unlikely]] {
            resum(false);
        } else if (l.huge_terms == 0 && !recentered_finite<P>(l)) [[unlikely]] {
            resum(false);
        } else if (l.huge_terms == 0 &&
                   recentre_early<P>(l, static_cast<double>(len))) [[unlikely]] {
            resum(false);
        }
        if (len == cap && !l.lost) {
            if constexpr (std::is_invocable_v<Emit&, std::size_t, const RecenteredSums&, double,
                                              const RingView<double>&>)
                emit(i, static_cast<const RecenteredSums&>(l), v, RingView<double>{buf, cap, head, len});
            else
                emit(i, static_cast<const RecenteredSums&>(l), v);
        } else {
            missing(i);
        }
    }
    s = l;
    ring.set_indices(head, len);
}

// The same for pairs: for each (u[i], v[i]), a pair with a NaN or an infinity
// calls missing(i) and changes nothing; a finite pair is pushed by the steps
// of recentered_pair_push, then emit(i, sums) once the window is full, else
// missing(i); emit(i, sums, window) where it takes the window's pairs too
// (a RingView, oldest first).
template <class Emit, class Missing>
[[gnu::always_inline]] inline void recentered_pair_run(
    RecenteredPairSums& s, FixedRing<std::pair<double, double>>& ring, std::span<const double> u,
    std::span<const double> v, Emit&& emit, Missing&& missing) {
    std::pair<double, double>* const buf = ring.data();
    const std::size_t cap = ring.capacity();
    std::size_t head = ring.head();
    std::size_t len = ring.size();
    RecenteredPairSums l = s;
    const auto refresh = [&] {
        s = l;
        ring.set_indices(head, len);
        recentered_pair_refresh(s, ring);
        l = s;
    };
    for (std::size_t i = 0; i < u.size(); ++i) {
        const double a = u[i], b = v[i];
        if (!finite(a) || !finite(b)) {
            missing(i);
            continue;
        }
        std::pair<double, double> old{};
        if (ring_push_local(buf, cap, head, len, std::pair<double, double>{a, b}, old))
            recentered_pair_remove(l, old.first, old.second);
        recentered_pair_add(l, a, b);
        l.updates_since_recentre += 1;
        if (l.updates_since_recentre >= cap) [[unlikely]] {
            refresh();
            l.updates_since_recentre = 0;
            l.early_recentres = 0;
        } else if (l.run_u == cap || l.run_v == cap) [[unlikely]] {
            refresh();
        } else if (l.huge_terms == 0 &&
                   !(std::isfinite(l.ku) && std::isfinite(l.kv) && std::isfinite(l.su) &&
                     std::isfinite(l.sv) && std::isfinite(l.suu) && std::isfinite(l.svv) &&
                     std::isfinite(l.suv))) [[unlikely]] {
            refresh();
        } else if (l.huge_terms == 0 &&
                   pair_recentre_early(l, static_cast<double>(len))) [[unlikely]] {
            refresh();
        }
        if (len == cap && !l.lost) {
            if constexpr (std::is_invocable_v<Emit&, std::size_t, const RecenteredPairSums&,
                                              const RingView<std::pair<double, double>>&>)
                emit(i, static_cast<const RecenteredPairSums&>(l),
                     RingView<std::pair<double, double>>{buf, cap, head, len});
            else
                emit(i, static_cast<const RecenteredPairSums&>(l));
        } else {
            missing(i);
        }
    }
    s = l;
    ring.set_indices(head, len);
}

}  // namespace tavelo
