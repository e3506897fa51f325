#include "tavelo/blocks/hma_state.hpp"

#include <cmath>

namespace tavelo {

std::uint64_t hma_half_period(std::uint64_t n) {
    const std::uint64_t h = n / 2;
    return h < 1 ? 1 : h;
}

std::uint64_t hma_sqrt_period(std::uint64_t n) {
    // n <= MAX_PERIOD, so the root is at most 4096: the conversion is exact.
    const double r = std::round(std::sqrt(static_cast<double>(n)));
    const std::uint64_t s = static_cast<std::uint64_t>(r);
    return s < 1 ? 1 : s;
}

std::optional<double> hma_update(HmaState& s, double x) {
    // Both fast stages take every input, whatever the first answers.
    const auto a = wma_update(s.half_wma, x);
    const auto b = wma_update(s.full_wma, x);
    if (!a || !b) return std::nullopt;
    // An overflowing combination is skipped like a non-finite input; the
    // smoothing stage rejects it unchanged.
    return wma_update(s.sqrt_wma, (*a * 2.0) - *b);
}

void hma_batch_exact(HmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    std::size_t i = 0;
    for (; i < len && !(s.half_wma.full() && s.full_wma.full() && s.sqrt_wma.full()); ++i) {
        auto v = hma_update(s, x[i]);
        out[i] = v ? *v : MISSING;
    }
    // Steady loop: all three windows stay full.
    for (; i < len; ++i) {
        const double v = x[i];
        if (!finite(v)) {
            out[i] = MISSING;
            continue;
        }
        const double a = wma_full_step(s.half_wma, v);
        const double b = wma_full_step(s.full_wma, v);
        const double c = (a * 2.0) - b;
        out[i] = finite(c) ? wma_full_step(s.sqrt_wma, c) : MISSING;
    }
}

}  // namespace tavelo
