#include "tavelo/oscillators/cmo.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/guarded_lanes.hpp"

namespace tavelo {

Result<Cmo> Cmo::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Cmo(period);
}

namespace {

// One component of the held moves (0 up, 1 down) summed oldest first, from 0.0.
[[gnu::noinline]] double cmo_component_sum(const CmoState& s, std::size_t k) {
    double t = 0.0;
    s.window.for_each([&](const CmoMove& w) { t = t + (k == 0 ? w.up : w.down); });
    return t;
}

}  // namespace

// cmo_update's steps with the previous input, the window's indices and the two
// sums in locals. A chunk of inputs, all finite and small, after a previous
// input that is small too, with no huge move held, takes the short step: no
// move can be huge, so neither sum is ever non-finite and a sum is rebuilt
// only for a move that left dwarfing it; any other chunk takes the full step.
void Cmo::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const double* const xp = x.data();
    double* const o = out.data();
    const std::size_t n = x.size();
    std::size_t i = 0;
    for (; i < n && !s_.prev; ++i) {
        const auto v = cmo_update(s_, xp[i]);
        o[i] = v ? *v : MISSING;
    }
    if (i == n) return;
    double prev = *s_.prev;
    CmoMove* const buf = s_.window.data();
    const std::size_t cap = s_.window.capacity();
    std::size_t head = s_.window.head(), len = s_.window.size();
    const std::size_t period = s_.period;
    std::array<GuardedSum, 2> held{s_.sum_up, s_.sum_down};
    GuardedSumsLocal<2> sums(held);
    double last = 0.0;
    bool answered = false;
    const auto resum = [&](std::size_t k) {
        s_.window.set_indices(head, len);
        return cmo_component_sum(s_, k);
    };
    const auto answer = [&](std::size_t j, double up, double down) {
        if (len < period) {
            o[j] = MISSING;
            return;
        }
        const double total = up + down;
        last = (total == 0.0) ? 0.0 : ((up - down) * 100.0) / total;
        answered = true;
        o[j] = last;
    };
    const auto full_steps = [&](std::size_t a, std::size_t b) {
        for (std::size_t j = a; j < b; ++j) {
            const double v = xp[j];
            if (!finite(v)) {
                o[j] = MISSING;
                continue;
            }
            const double d = v - prev;
            prev = v;
            // A zero change is the pair (+0, +0).
            const CmoMove m{std::max(0.0, d), std::max(0.0, -d)};
            CmoMove old;
            if (ring_push_local(buf, cap, head, len, m, old)) {
                sums.remove_nonnegative(0, old.up);
                sums.remove_nonnegative(1, old.down);
            }
            sums.add(0, m.up);
            sums.add(1, m.down);
            sums.settle_all(resum);
            answer(j, sums.sum[0], sums.sum[1]);
        }
    };
    // With the window full: the up and down halves of a move and of the sums
    // side by side in two lanes.
    const auto short_steps = [&](std::size_t a, std::size_t b) {
        using detail::f64x2;
        using detail::m64x2;
        const f64x2 zero = {0.0, 0.0};
        GuardedLanes<2> lanes(sums);
        for (std::size_t j = a; j < b; ++j) {
            const double v = xp[j];
            const double d = v - prev;
            prev = v;
            // (max(0, d), max(0, -d)): a zero change is the pair (+0, +0).
            const f64x2 signed_move = {d, -d};
            const f64x2 move = signed_move > zero ? signed_move : zero;
            CmoMove& slot = buf[head];
            const f64x2 old[1] = {{slot.up, slot.down}};
            slot = CmoMove{move[0], move[1]};
            head = head + 1 == cap ? 0 : head + 1;
            lanes.remove(0, old[0]);
            lanes.add(0, move);
            lanes.settle(old, resum);
            // (up + down) and (up - down) in the first lane.
            const f64x2 held = lanes.sum[0];
            const f64x2 swapped = __builtin_shuffle(held, m64x2{1, 0});
            const double total = (held + swapped)[0];
            const double spread = (held - swapped)[0];
            o[j] = (total == 0.0) ? 0.0 : (spread * 100.0) / total;
        }
        lanes.store(sums);
        last = o[b - 1];
        answered = true;
    };
    const auto small = [xp](auto at) {
        const auto v = bar_col(xp, at);
        return (v <= SMALL_INPUT) & (v >= -SMALL_INPUT);
    };
    for (std::size_t c0 = i; c0 < n;) {
        const std::size_t c1 = n - c0 > BAR_CHUNK ? c0 + BAR_CHUNK : n;
        if (len == cap && GuardedLanes<2>::applies(sums) &&
            std::fabs(prev) <= SMALL_INPUT &&
            bars_pass(c0, c1, small))
            short_steps(c0, c1);
        else
            full_steps(c0, c1);
        c0 = c1;
    }
    s_.prev = prev;
    s_.window.set_indices(head, len);
    sums.store(held);
    s_.sum_up = held[0];
    s_.sum_down = held[1];
    if (answered) s_.value = last;
}

}  // namespace tavelo
