#include "tavelo/oscillators/cmo.hpp"

#include <cstdint>

namespace tavelo {

Result<Cmo> Cmo::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Cmo(period);
}

// Chunk by chunk through CmoLocal (cmo_update's steps with the state in
// locals): a chunk that may take its short steps (the window full, no huge
// move held, every input finite and small) runs them, the divisions of a pair
// of bars in one vector operation; any other chunk runs update's step per
// input.
void Cmo::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    using detail::f64x2;
    const double* const xp = x.data();
    double* const o = out.data();
    const std::size_t n = x.size();
    CmoLocal momentum(s_);
    const auto full_steps = [&](std::size_t a, std::size_t b) {
        for (std::size_t i = a; i < b; ++i) {
            double v = 0.0;
            o[i] = (finite(xp[i]) && momentum.step(xp[i], v)) ? v : MISSING;
        }
    };
    const auto pair = [o](std::size_t j, f64x2 first, f64x2 second)
                          __attribute__((always_inline)) {
        detail::lanes_store(o + j, cmo_ratio_pair(first, second));
    };
    const auto one = [o](std::size_t j, f64x2 sums) __attribute__((always_inline)) {
        o[j] = cmo_ratio(sums[0], sums[1]);
    };
    for (std::size_t c0 = 0; c0 < n;) {
        const std::size_t c1 = n - c0 > BAR_CHUNK ? c0 + BAR_CHUNK : n;
        if (momentum.short_applies(xp, c0, c1))
            momentum.short_steps(xp, c0, c1, pair, one);
        else
            full_steps(c0, c1);
        c0 = c1;
    }
    momentum.store();
}

}  // namespace tavelo
