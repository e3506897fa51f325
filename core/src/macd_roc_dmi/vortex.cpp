#include "tavelo/macd_roc_dmi/vortex.hpp"

#include <cmath>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

std::optional<std::array<double, 2>> vortex_update(VortexState& s, const Candle& c) {
    if (!s.prev_candle) {
        s.prev_candle = c;
        return std::nullopt;
    }
    const Candle& p = *s.prev_candle;
    const std::array<double, 3> entry{std::fabs(c.high - p.low), std::fabs(c.low - p.high),
                                      true_range(c.high, c.low, p.close)};
    s.prev_candle = c;
    if (s.window.full()) {
        const std::array<double, 3> old = s.window.front();
        s.window.pop_front();
        for (std::size_t k = 0; k < 3; ++k) s.sums[k].remove_nonnegative(old[k]);
    }
    s.window.push_back(entry);
    for (std::size_t k = 0; k < 3; ++k) s.sums[k].add(entry[k]);
    // An all-zero column sums to exactly 0.0; an overflowed or rounding-eroded
    // sum is rebuilt from the window, oldest first, and the three sums of the
    // two ratios rebuild together.
    const bool rebuild = GuardedSum::any_due(s.sums[0], s.sums[1], s.sums[2]);
    for (std::size_t k = 0; k < 3; ++k) {
        s.sums[k].settle(
            [&] {
                double t = 0.0;
                s.window.for_each([&](const std::array<double, 3>& e) { t = t + e[k]; });
                return t;
            },
            rebuild);
    }
    if (!s.window.full()) return std::nullopt;
    const double tr = s.sums[2].sum;
    const std::array<double, 2> v = tr == 0.0
                                        ? std::array<double, 2>{0.0, 0.0}
                                        : std::array<double, 2>{s.sums[0].sum / tr,
                                                                s.sums[1].sum / tr};
    s.last_value = v;
    return v;
}

Result<Vortex> Vortex::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Vortex(period);
}

Result<void> Vortex::batch(std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return vortex_update(s_, c); }, high, low,
                             close, out);
}

}  // namespace tavelo
