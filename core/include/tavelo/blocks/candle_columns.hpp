// The column batches of the volume classes: each bar of the columns is made
// into a candle (the missing open taken from the close, or from the low where
// there is no close either; timestamp 0), given the candle checks, and fed to
// the class's step. The first bad bar ends the call with InvalidCandle; the
// bars before it have been fed and their outputs written. Column lengths are
// compared by the caller beforehand.
//
// With the missing prices filled in this way the candle checks test exactly
// what the columns present allow: a close-and-volume bar is checked for a
// finite close and a finite, non-negative volume, a high-low-volume bar for
// finite prices, the volume and high >= low.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

namespace detail {

template <class V>
inline void write_row(const V& v, double* row, std::size_t k) {
    if constexpr (std::is_same_v<std::decay_t<V>, std::optional<double>>) {
        row[0] = v ? *v : MISSING;
        (void)k;
    } else if constexpr (std::is_same_v<std::decay_t<V>, double>) {
        row[0] = v;
        (void)k;
    } else {
        for (std::size_t j = 0; j < k; ++j) row[j] = v ? (*v)[j] : MISSING;
    }
}

}  // namespace detail

// n bars, bar(i) -> Candle, step(const Candle&) -> double, optional<double> or
// optional<array<double, K>>; row i of the row-major `out` (n * K values).
template <std::size_t K, class Bar, class Step>
Result<void> candle_rows_batch(std::size_t n, Bar&& bar, Step&& step, std::span<double> out) {
    check_batch_lengths(K * n, out.size());
    for (std::size_t i = 0; i < n; ++i) {
        const Candle c = bar(i);
        if (const char* m = candle_check(c.open, c.high, c.low, c.close, c.volume))
            return fail(CoreError::invalid_candle(m));
        detail::write_row(step(c), out.data() + K * i, K);
    }
    return {};
}

// Columns high, low, close, volume; open = close.
template <class Step>
Result<void> hlcv_batch(Step&& step, std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    const std::size_t n = close.size();
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    return candle_rows_batch<1>(
        n, [&](std::size_t i) { return Candle{close[i], high[i], low[i], close[i], volume[i], 0}; },
        step, out);
}

// Columns open, high, low, close, volume.
template <class Step>
Result<void> ohlcv_batch(Step&& step, std::span<const double> open, std::span<const double> high,
                         std::span<const double> low, std::span<const double> close,
                         std::span<const double> volume, std::span<double> out) {
    const std::size_t n = close.size();
    check_batch_lengths(open.size(), n);
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    return candle_rows_batch<1>(
        n, [&](std::size_t i) { return Candle{open[i], high[i], low[i], close[i], volume[i], 0}; },
        step, out);
}

// Columns close, volume; every price of the candle is the close. K values a bar.
template <std::size_t K = 1, class Step>
Result<void> close_volume_batch(Step&& step, std::span<const double> close,
                                std::span<const double> volume, std::span<double> out) {
    const std::size_t n = close.size();
    check_batch_lengths(volume.size(), n);
    return candle_rows_batch<K>(
        n, [&](std::size_t i) { return Candle{close[i], close[i], close[i], close[i], volume[i], 0}; },
        step, out);
}

// Columns high, low, volume; open = close = low.
template <class Step>
Result<void> hlv_batch(Step&& step, std::span<const double> high, std::span<const double> low,
                       std::span<const double> volume, std::span<double> out) {
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    return candle_rows_batch<1>(
        n, [&](std::size_t i) { return Candle{low[i], high[i], low[i], low[i], volume[i], 0}; },
        step, out);
}

// The volume column alone: every price 0, only the volume checks can fail.
template <class Step>
Result<void> volume_batch(Step&& step, std::span<const double> volume, std::span<double> out) {
    return candle_rows_batch<1>(
        volume.size(), [&](std::size_t i) { return Candle{0.0, 0.0, 0.0, 0.0, volume[i], 0}; },
        step, out);
}

}  // namespace tavelo
