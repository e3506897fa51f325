#include "tavelo/blocks/hma_state.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "tavelo/blocks/window_lanes.hpp"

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

OptDouble hma_update(HmaState& s, double x) {
    // Both fast stages take every input, whatever the first answers.
    const auto a = wma_update(s.half_wma, x);
    const auto b = wma_update(s.full_wma, x);
    if (!a || !b) return std::nullopt;
    // An overflowing combination is skipped like a non-finite input; the
    // smoothing stage rejects it unchanged.
    return wma_update(s.sqrt_wma, (*a * 2.0) - *b);
}

// The three weighted averages run as whole-series batches over chunks of the
// input: both fast stages over the chunk, their combination (NaN where either
// refuses, which the smoothing stage then refuses too, as it refuses a
// non-finite combination), then the smoothing stage. Each stage sees exactly
// the inputs hma_update hands it. The chunks are long (a few times the
// stretches between the averages' re-sums, whose side-by-side loop needs whole
// stretches inside one call) and their two scratch columns stay in the cache.
void hma_batch_exact(HmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    constexpr std::size_t CHUNK = 16384;
    const std::size_t len = x.size();
    const std::size_t cap = std::min(CHUNK, len);
    std::vector<double> scratch(2 * cap);
    double* const fast = scratch.data();
    double* const slow = fast + cap;
    for (std::size_t i = 0; i < len; i += CHUNK) {
        const std::size_t m = std::min(CHUNK, len - i);
        wma_batch_exact(s.half_wma, x.subspan(i, m), {fast, m});
        wma_batch_exact(s.full_wma, x.subspan(i, m), {slow, m});
        std::size_t k = 0;
        for (; k + 2 <= m; k += 2) {
            const f64x2 v = (load2(fast + k) * 2.0) - load2(slow + k);
            std::memcpy(fast + k, &v, sizeof v);
        }
        for (; k < m; ++k) fast[k] = (fast[k] * 2.0) - slow[k];
        wma_batch_exact(s.sqrt_wma, {fast, m}, out.subspan(i, m));
    }
}

}  // namespace tavelo
