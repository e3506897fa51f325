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
#include "tavelo/opt_double.hpp"

namespace tavelo {

namespace detail {

template <class V>
inline void write_row(const V& v, double* row, std::size_t k) {
    if constexpr (std::is_same_v<std::decay_t<V>, OptDouble>) {
        row[0] = v ? *v : MISSING;
        (void)k;
    } else if constexpr (std::is_same_v<std::decay_t<V>, double>) {
        row[0] = v;
        (void)k;
    } else {
        put_row(row, v);
        (void)k;
    }
}

// Bar i of a bar maker (see candle_runs) as a candle.
template <class Bar>
[[gnu::always_inline]] inline Candle candle_of(Bar& bar, std::size_t i) {
    if constexpr (std::is_invocable_v<Bar&, BarPair>) {
        const auto b = bar(i);
        return Candle{b.open, b.high, b.low, b.close, b.volume, 0};
    } else {
        return bar(i);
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
    const auto candle = [&](std::size_t i) { return detail::candle_of(bar, i); };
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
                return detail::lanes_of(one(at.i), one(at.i + 1));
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
    return candle_runs(n, bar, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
            detail::write_row(step(detail::candle_of(bar, i)), out.data() + K * i, K);
    });
}

// The same for an indicator's update(const Candle&): an indicator made of
// plain values only runs in a local copy over each run of checked bars (so
// its state stays in registers, written back at the end of the run), any
// other on the object itself.
template <std::size_t K, class Bar, class Ind>
Result<void> candle_rows_batch_of(std::size_t n, Bar&& bar, Ind& ind, std::span<double> out) {
    if constexpr (std::is_trivially_copyable_v<Ind> && sizeof(Ind) <= 512) {
        check_batch_lengths(K * n, out.size());
        return candle_runs(n, bar, [&](std::size_t i0, std::size_t i1) {
            Ind s = ind;
            for (std::size_t i = i0; i < i1; ++i)
                detail::write_row(s.update(detail::candle_of(bar, i)), out.data() + K * i, K);
            ind = s;
        });
    } else {
        return candle_rows_batch<K>(
            n, bar, [&](const Candle& c) { return ind.update(c); }, out);
    }
}

// The bar makers of the column sets (see candle_runs).

// Columns high, low, close, volume; open = close.
inline auto hlcv_bars(std::span<const double> high, std::span<const double> low,
                      std::span<const double> close, std::span<const double> volume) {
    const std::size_t n = close.size();
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    return [h = high.data(), l = low.data(), c = close.data(), v = volume.data()](auto at) {
        const auto cc = bar_col(c, at);
        return BarOf{cc, bar_col(h, at), bar_col(l, at), cc, bar_col(v, at)};
    };
}

// Columns open, high, low, close, volume.
inline auto ohlcv_bars(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<const double> volume) {
    const std::size_t n = close.size();
    check_batch_lengths(open.size(), n);
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    return [o = open.data(), h = high.data(), l = low.data(), c = close.data(),
            v = volume.data()](auto at) {
        return BarOf{bar_col(o, at), bar_col(h, at), bar_col(l, at), bar_col(c, at),
                     bar_col(v, at)};
    };
}

// Columns close, volume; every price of the candle is the close.
inline auto close_volume_bars(std::span<const double> close, std::span<const double> volume) {
    check_batch_lengths(volume.size(), close.size());
    return [c = close.data(), v = volume.data()](auto at) {
        const auto cc = bar_col(c, at);
        return BarOf{cc, cc, cc, cc, bar_col(v, at)};
    };
}

// Columns high, low, volume; open = close = low.
inline auto hlv_bars(std::span<const double> high, std::span<const double> low,
                     std::span<const double> volume) {
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    return [h = high.data(), l = low.data(), v = volume.data()](auto at) {
        const auto ll = bar_col(l, at);
        return BarOf{ll, bar_col(h, at), ll, ll, bar_col(v, at)};
    };
}

// Columns open, high, low, close; volume 0.
inline auto ohlc_bars(std::span<const double> open, std::span<const double> high,
                      std::span<const double> low, std::span<const double> close) {
    const std::size_t n = close.size();
    check_batch_lengths(open.size(), n);
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    return [o = open.data(), h = high.data(), l = low.data(), c = close.data()](auto at) {
        const auto cc = bar_col(c, at);
        const decltype(cc) zero{};
        return BarOf{bar_col(o, at), bar_col(h, at), bar_col(l, at), cc, zero};
    };
}

// A close-and-volume bar passes the candle checks (every price the close):
// a finite close and a finite, non-negative volume.
template <class V>
inline auto close_volume_passes(V c, V v) {
    using namespace detail;
    return lanes_and(lanes_finite(c), lanes_and(lanes_finite(v), lanes_ge(v, 0.0)));
}

// Runs of checked close-and-volume bars with a fast road (valid_runs_fast):
// fast(i0, i1) runs a chunk unchecked and answers whether every bar passed
// close_volume_passes, keeping its effects only then (false also declines);
// run(i0, i1) gets the runs of checked bars of the other chunks. The first bad
// bar ends the call with InvalidCandle.
template <class Fast, class Run>
Result<void> close_volume_runs_fast(std::span<const double> close, std::span<const double> volume,
                                    Fast&& fast, Run&& run) {
    const std::size_t n = close.size();
    check_batch_lengths(volume.size(), n);
    const double *c = close.data(), *v = volume.data();
    const std::size_t bad = valid_runs_fast(
        n, [&](auto at) { return close_volume_passes(bar_col(c, at), bar_col(v, at)); }, fast,
        run);
    if (bad < n)
        return fail(CoreError::invalid_candle(candle_check(c[bad], c[bad], c[bad], c[bad], v[bad])));
    return {};
}

// The same for high, low, close and volume columns (open = close): fast(i0,
// i1) answers whether every bar passed candle_passes(c, h, l, c, v).
template <class Fast, class Run>
Result<void> hlcv_runs_fast(std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, std::span<const double> volume,
                            Fast&& fast, Run&& run) {
    const std::size_t n = close.size();
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    const std::size_t bad = valid_runs_fast(
        n,
        [&](auto at) {
            const auto cc = bar_col(c, at);
            return candle_passes(cc, bar_col(h, at), bar_col(l, at), cc, bar_col(v, at));
        },
        fast, run);
    if (bad < n)
        return fail(CoreError::invalid_candle(candle_check(c[bad], h[bad], l[bad], c[bad], v[bad])));
    return {};
}

// A high-low-volume bar passes the candle checks (open = close = low):
// finite high and low, high >= low, a finite volume that is not negative.
template <class V>
inline auto hlv_bar_passes(V h, V l, V v) {
    using namespace detail;
    return lanes_and(hl_bar_passes(h, l), lanes_and(lanes_finite(v), lanes_ge(v, 0.0)));
}

// The same for high, low and volume columns (open = close = low): fast(i0,
// i1) answers whether every bar passed hlv_bar_passes(h, l, v).
template <class Fast, class Run>
Result<void> hlv_runs_fast(std::span<const double> high, std::span<const double> low,
                           std::span<const double> volume, Fast&& fast, Run&& run) {
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    const double *h = high.data(), *l = low.data(), *v = volume.data();
    const std::size_t bad = valid_runs_fast(
        n, [&](auto at) { return hlv_bar_passes(bar_col(h, at), bar_col(l, at), bar_col(v, at)); },
        fast, run);
    if (bad < n)
        return fail(CoreError::invalid_candle(candle_check(l[bad], h[bad], l[bad], l[bad], v[bad])));
    return {};
}

// The high, low, close, volume bars of hlcv_batch, checked as candle_runs
// checks them: run(i0, i1) on the runs of passing bars.
template <class Run>
Result<void> hlcv_runs(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume, Run&& run) {
    return candle_runs(close.size(), hlcv_bars(high, low, close, volume), run);
}

// The column batches: step(const Candle&) as for candle_rows_batch, or the
// *_batch_of forms for an indicator's update as for candle_rows_batch_of.
template <class Step>
Result<void> hlcv_batch(Step&& step, std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    return candle_rows_batch<1>(close.size(), hlcv_bars(high, low, close, volume), step, out);
}
template <class Ind>
Result<void> hlcv_batch_of(Ind& ind, std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::span<const double> volume,
                           std::span<double> out) {
    return candle_rows_batch_of<1>(close.size(), hlcv_bars(high, low, close, volume), ind, out);
}

template <class Step>
Result<void> ohlcv_batch(Step&& step, std::span<const double> open, std::span<const double> high,
                         std::span<const double> low, std::span<const double> close,
                         std::span<const double> volume, std::span<double> out) {
    return candle_rows_batch<1>(close.size(), ohlcv_bars(open, high, low, close, volume), step,
                                out);
}
template <class Ind>
Result<void> ohlcv_batch_of(Ind& ind, std::span<const double> open,
                            std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, std::span<const double> volume,
                            std::span<double> out) {
    return candle_rows_batch_of<1>(close.size(), ohlcv_bars(open, high, low, close, volume), ind,
                                   out);
}

// K values a bar.
template <std::size_t K = 1, class Step>
Result<void> close_volume_batch(Step&& step, std::span<const double> close,
                                std::span<const double> volume, std::span<double> out) {
    return candle_rows_batch<K>(close.size(), close_volume_bars(close, volume), step, out);
}
template <std::size_t K = 1, class Ind>
Result<void> close_volume_batch_of(Ind& ind, std::span<const double> close,
                                   std::span<const double> volume, std::span<double> out) {
    return candle_rows_batch_of<K>(close.size(), close_volume_bars(close, volume), ind, out);
}

template <class Step>
Result<void> hlv_batch(Step&& step, std::span<const double> high, std::span<const double> low,
                       std::span<const double> volume, std::span<double> out) {
    return candle_rows_batch<1>(high.size(), hlv_bars(high, low, volume), step, out);
}
template <class Ind>
Result<void> hlv_batch_of(Ind& ind, std::span<const double> high, std::span<const double> low,
                          std::span<const double> volume, std::span<double> out) {
    return candle_rows_batch_of<1>(high.size(), hlv_bars(high, low, volume), ind, out);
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
