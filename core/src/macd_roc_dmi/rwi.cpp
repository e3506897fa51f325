/*
 * Measures how far price has travelled over each lookback inside the window against the travel
 * expected of a random walk, mean true range times the square root of the lookback. Every candle
 * goes through rwi_update, which both advances the state and rescans the window, so a call costs
 * time quadratic in the period. The batch form passes its rows through that same function and
 * state, so it continues from earlier updates.
 */
#include "tavelo/macd_roc_dmi/rwi.hpp"

#include <cmath>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

std::optional<std::array<double, 2>> rwi_update(RwiState& s, const Candle& c) {
    const bool had_candle = !s.candles.empty();
    double tr = 0.0;
    if (had_candle) {
        // Taken before the push, while back() is still the previous candle. The first candle has
        // no previous close and so adds no true range.
        tr = true_range(c.high, c.low, s.candles.back().close);
        if (s.candles.full()) s.candles.pop_front();
    }
    s.candles.push_back(c);
    if (had_candle) {
        if (s.true_ranges.full()) s.true_ranges.pop_front();
        s.true_ranges.push_back(tr);
    }
    if (!s.candles.full()) return std::nullopt;

    s.scratch.clear();
    s.true_ranges.for_each([&](double v) { s.scratch.push_back(v); });
    const std::size_t n = static_cast<std::size_t>(s.period);
    const std::size_t m = s.scratch.size();  // n - 1
    const Candle& newest = s.candles.back();
    double high_line = 0.0;
    double low_line = 0.0;
    for (std::size_t x = 2; x <= n; ++x) {
        // With n = 3, x = 2 reads candles[1] and averages scratch[1]; x = 3 reads candles[0] and
        // averages scratch[0] and scratch[1].
        const Candle& older = s.candles[n - x];
        // Mean true range of the x - 1 newest candles, added oldest first.
        double sum = 0.0;
        for (std::size_t j = m - (x - 1); j < m; ++j) sum = sum + s.scratch[j];
        const double mean = sum / static_cast<double>(x - 1);
        const double e = std::sqrt(static_cast<double>(x)) * mean;
        if (e == 0.0) continue;
        // A ratio replaces a line only when it is larger: a negative one, or a
        // NaN (infinite travel over an infinite range), leaves it unchanged.
        const double up = (newest.high - older.low) / e;
        const double down = (older.high - newest.low) / e;
        if (up > high_line) high_line = up;
        if (down > low_line) low_line = down;
    }
    s.last_value = std::array<double, 2>{high_line, low_line};
    return s.last_value;
}

Result<Rwi> Rwi::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    // The lookbacks start at 2, so a period of 1 would compare nothing.
    if (period == 1) return fail(CoreError::invalid_period(MIN_PERIOD_MESSAGE));
    return Rwi(period);
}

Result<void> Rwi::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return rwi_update(s_, c); }, high, low, close,
                             out);
}

}  // namespace tavelo
