#include "tavelo/moving_averages/ehma.hpp"

#include "tavelo/blocks/hma_state.hpp"

namespace tavelo {

// The same derived periods as the Hull average: n / 2 (1 for n = 1) and
// round(sqrt(n)), at least 1.
EhmaState::EhmaState(std::uint64_t n)
    : period(n), half(hma_half_period(n)), full(n), smooth(hma_sqrt_period(n)) {}

OptDouble ehma_update(EhmaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    // Both stages take every finite input, side by side.
    const auto a = ema_stage_update(s.half, x);
    const auto b = ema_stage_update(s.full, x);
    // half is seeded no later than full (its period is at most n).
    if (!b || !a) return std::nullopt;
    const double c = (*a + *a) - *b;
    if (!finite(c)) return std::nullopt;
    return ema_stage_update(s.smooth, c);
}

void Ehma::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

Result<Ehma> Ehma::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Ehma(period);
}

}  // namespace tavelo
