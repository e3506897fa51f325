#include "tavelo/oscillators/cmo.hpp"

#include <algorithm>
#include <array>

#include "tavelo/blocks/batch_locals.hpp"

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
// sums in locals.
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
    for (; i < n; ++i) {
        const double v = xp[i];
        if (!finite(v)) {
            o[i] = MISSING;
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
        sums.settle_all([&](std::size_t k) {
            s_.window.set_indices(head, len);
            return cmo_component_sum(s_, k);
        });
        if (len < period) {
            o[i] = MISSING;
            continue;
        }
        const double up = sums.sum[0];
        const double down = sums.sum[1];
        const double total = up + down;
        last = (total == 0.0) ? 0.0 : ((up - down) * 100.0) / total;
        answered = true;
        o[i] = last;
    }
    s_.prev = prev;
    s_.window.set_indices(head, len);
    sums.store(held);
    s_.sum_up = held[0];
    s_.sum_down = held[1];
    if (answered) s_.value = last;
}

}  // namespace tavelo
