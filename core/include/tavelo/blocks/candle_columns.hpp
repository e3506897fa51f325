// The column batches of the volume classes: each bar of the columns is made
// into a candle (the missing open taken from the close, or from the low where
// there is no close either; timestamp 0), given the candle checks, and fed to
// the class's step. The first bad bar ends the call with InvalidCandle; the
// bars before it have been fed and their outputs written. Column lengths are
// compared by the caller beforehand. The checks run a chunk of bars at a time
// (valid_runs.hpp).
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
#include "tavelo/blocks/valid_runs.hpp"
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

// One bar's five columns (doubles), or two neighbouring bars' (vectors).
template <class V>
struct BarOf {
    V open, high, low, close, volume;
};
template <class V>
BarOf(V, V, V, V, V) -> BarOf<V>;

// n bars given the candle checks a chunk at a time: run(i0, i1) gets
// consecutive runs of passing bars, in order; the first bad bar ends the call
// with InvalidCandle after the runs before it. bar(i) -> Candle; or, for the
// two-bars-at-a-time checks, a generic bar(at) -> BarOf whose fields come from
// bar_col(column, at) (timestamp 0).
template <class Bar, class Run>
Result<void> candle_runs(std::size_t n, Bar&& bar, Run&& run) {
    constexpr bool pairs = std::is_invocable_v<Bar&, BarPair>;
    const auto candle = [&](std::size_t i) {
        if constexpr (pairs) {
            const auto b = bar(i);
            return Candle{b.open, b.high, b.low, b.close, b.volume, 0};
        } else {
            return bar(i);
        }
    };
    const auto one = [&](std::size_t i) {
        const Candle c = candle(i);
        return static_cast<bool>(candle_passes(c.open, c.high, c.low, c.close, c.volume));
    };
    const std::size_t bad = valid_runs(
        n,
        [&](auto at) {
            if constexpr (std::is_same_v<decltype(at), std::size_t>) {
                return one(at);
            } else if constexpr (pairs) {
                const auto b = bar(at);
                return candle_passes(b.open, b.high, b.low, b.close, b.volume);
            } else {
                return detail::m64x2{-static_cast<long long>(one(at.i)),
                                     -static_cast<long long>(one(at.i + 1))};
            }
        },
        run);
    if (bad < n) {
        const Candle c = candle(bad);
        return fail(CoreError::invalid_candle(
            candle_check(c.open, c.high, c.low, c.close, c.volume)));
    }
    return {};
}

// n bars, step(const Candle&) -> double, optional<double> or
// optional<array<double, K>>; row i of the row-major `out` (n * K values).
// bar as for candle_runs.
template <std::size_t K, class Bar, class Step>
Result<void> candle_rows_batch(std::size_t n, Bar&& bar, Step&& step, std::span<double> out) {
    check_batch_lengths(K * n, out.size());
    constexpr bool pairs = std::is_invocable_v<Bar&, BarPair>;
    return candle_runs(n, bar, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            if constexpr (pairs) {
                const auto b = bar(i);
                detail::write_row(step(Candle{b.open, b.high, b.low, b.close, b.volume, 0}),
                                  out.data() + K * i, K);
            } else {
                detail::write_row(step(bar(i)), out.data() + K * i, K);
            }
        }
    });
}

// The high, low, close, volume bars (open = close) of hlcv_batch, checked
// as candle_runs checks them: run(i0, i1) on the runs of passing bars.
template <class Run>
Result<void> hlcv_runs(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume, Run&& run) {
    const std::size_t n = close.size();
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    return candle_runs(
        n,
        [&](auto at) {
            const auto c = bar_col(close.data(), at);
            return BarOf{c, bar_col(high.data(), at), bar_col(low.data(), at), c,
                         bar_col(volume.data(), at)};
        },
        run);
}

// Columns high, low, close, volume; open = close.
template <class Step>
Result<void> hlcv_batch(Step&& step, std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    return hlcv_runs(high, low, close, volume, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
            detail::write_row(step(Candle{close[i], high[i], low[i], close[i], volume[i], 0}),
                              out.data() + i, 1);
    });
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
        n,
        [&](auto at) {
            return BarOf{bar_col(open.data(), at), bar_col(high.data(), at),
                         bar_col(low.data(), at), bar_col(close.data(), at),
                         bar_col(volume.data(), at)};
        },
        step, out);
}

// Columns close, volume; every price of the candle is the close. K values a bar.
template <std::size_t K = 1, class Step>
Result<void> close_volume_batch(Step&& step, std::span<const double> close,
                                std::span<const double> volume, std::span<double> out) {
    const std::size_t n = close.size();
    check_batch_lengths(volume.size(), n);
    return candle_rows_batch<K>(
        n,
        [&](auto at) {
            const auto c = bar_col(close.data(), at);
            return BarOf{c, c, c, c, bar_col(volume.data(), at)};
        },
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
        n,
        [&](auto at) {
            const auto l = bar_col(low.data(), at);
            return BarOf{l, bar_col(high.data(), at), l, l, bar_col(volume.data(), at)};
        },
        step, out);
}

// The volume column alone: every price 0, only the volume checks can fail.
template <class Step>
Result<void> volume_batch(Step&& step, std::span<const double> volume, std::span<double> out) {
    return candle_rows_batch<1>(
        volume.size(),
        [&](auto at) {
            const auto v = bar_col(volume.data(), at);
            const decltype(v) z{};
            return BarOf{z, z, z, z, v};
        },
        step, out);
}

}  // namespace tavelo
