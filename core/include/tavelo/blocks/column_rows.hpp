// Row drivers of the multi-output column batches over high and low, and over
// open, high, low and close: each bar is checked, then fed to the class's step,
// and row i of the row-major `out` (n * K values) holds the step's K values or
// K NaNs where it answers none. The first bad bar ends the call with
// InvalidCandle; the bars before it have been fed and their rows written.
// Column lengths are compared by the caller beforehand.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "tavelo/blocks/hl_batch.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// `check(high, low)` answers nullptr or the candle message of a bad bar;
// `step(high, low)` answers std::optional<std::array<double, K>>.
template <std::size_t K, class Check, class Step>
Result<void> hl_batch_rows(Check&& check, Step&& step, std::span<const double> high,
                           std::span<const double> low, std::span<double> out) {
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    check_batch_lengths(K * n, out.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const char* m = check(high[i], low[i])) return fail(CoreError::invalid_candle(m));
        put_row<K>(out.data() + K * i, step(high[i], low[i]));
    }
    return {};
}

// The plain high/low bar: both finite, high >= low.
template <std::size_t K, class Step>
Result<void> hl_batch_rows(Step&& step, std::span<const double> high,
                           std::span<const double> low, std::span<double> out) {
    return hl_batch_rows<K>(hl_pair_check, step, high, low, out);
}

// Each bar gets the candle checks with volume 0 and enters `step(const Candle&)`
// (volume 0, timestamp 0), which answers std::optional<std::array<double, K>>.
template <std::size_t K, class Step>
Result<void> ohlc_batch_rows(Step&& step, std::span<const double> open,
                             std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<double> out) {
    const std::size_t n = close.size();
    check_batch_lengths(open.size(), n);
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(K * n, out.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const char* m = candle_check(open[i], high[i], low[i], close[i], 0.0))
            return fail(CoreError::invalid_candle(m));
        put_row<K>(out.data() + K * i, step(Candle{open[i], high[i], low[i], close[i], 0.0, 0}));
    }
    return {};
}

}  // namespace tavelo
