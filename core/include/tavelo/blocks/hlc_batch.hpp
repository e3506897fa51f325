// The column batches over high, low and close (and over open, high, low and
// close) shared by the candle classes: each
// bar is checked (finite prices, high >= low, low <= close <= high), then fed to
// the class's step as the candle (open = close, high, low, close, 0, 0). The first
// bad bar ends the call with InvalidCandle; the bars before it have been fed and
// their outputs written. Column lengths are compared by the caller beforehand.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>

#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// `step(const Candle&)` answers std::optional<double>; out[i] is its value or NaN.
template <class Step>
Result<void> hlc_batch(Step&& step, std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out) {
    check_batch_lengths(high.size(), out.size());
    check_batch_lengths(low.size(), out.size());
    check_batch_lengths(close.size(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (const char* m = hlc_bar_check(high[i], low[i], close[i]))
            return fail(CoreError::invalid_candle(m));
        const std::optional<double> v = step(hlc_candle(high[i], low[i], close[i]));
        out[i] = v ? *v : MISSING;
    }
    return {};
}

// `step(const Candle&)` answers std::optional<std::array<double, K>>; row i of
// the row-major `out` (n * K values) is that row or K NaNs.
template <std::size_t K, class Step>
Result<void> hlc_batch_rows(Step&& step, std::span<const double> high,
                            std::span<const double> low, std::span<const double> close,
                            std::span<double> out) {
    const std::size_t n = close.size();
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(K * n, out.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (const char* m = hlc_bar_check(high[i], low[i], close[i]))
            return fail(CoreError::invalid_candle(m));
        const std::optional<std::array<double, K>> v =
            step(hlc_candle(high[i], low[i], close[i]));
        for (std::size_t k = 0; k < K; ++k) out[K * i + k] = v ? (*v)[k] : MISSING;
    }
    return {};
}

// The column batch over open, high, low and close: each bar gets the candle
// checks (a zero volume always passes) and then enters `step(const Candle&)`
// (volume 0, timestamp 0), which answers std::optional<double> or a double.
template <class Step>
Result<void> ohlc_batch(Step&& step, std::span<const double> open, std::span<const double> high,
                        std::span<const double> low, std::span<const double> close,
                        std::span<double> out) {
    check_batch_lengths(open.size(), out.size());
    check_batch_lengths(high.size(), out.size());
    check_batch_lengths(low.size(), out.size());
    check_batch_lengths(close.size(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (const char* m = candle_check(open[i], high[i], low[i], close[i], 0.0))
            return fail(CoreError::invalid_candle(m));
        const std::optional<double> v = step(Candle{open[i], high[i], low[i], close[i], 0.0, 0});
        out[i] = v ? *v : MISSING;
    }
    return {};
}

}  // namespace tavelo
