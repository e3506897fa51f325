/*
 * Steps single values through zlema_update until the average is seeded, then passes the rest of
 * the batch to a steady loop working directly on the ring's storage.
 */
#include "tavelo/moving_averages/zlema.hpp"

#include "tavelo/fast/exact.hpp"

namespace tavelo {

Result<Zlema> Zlema::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Zlema(period);
}

void Zlema::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    std::size_t i = 0;
    for (; i < len && !s_.average.seeded; ++i) {
        const auto v = zlema_update(s_, x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i == len) return;
    // Seeded: the ring is full.
    FixedRing<double>& w = s_.window;
    const std::size_t head =
        zlema_exact_steady(x.data(), out.data(), i, len, w.data(), w.capacity(), w.head(),
                           &s_.average.value, s_.average.alpha, s_.average.one_minus_alpha);
    // The new head comes back as a result, so it must be stored in the ring, whose count stays at
    // capacity.
    w.set_indices(head, w.capacity());
}

}  // namespace tavelo
