// The column batches over high, low and close (and over open, high, low and
// close) shared by the candle classes: each
// bar is checked (finite prices, high >= low, low <= close <= high), then fed to
// the class's step as the candle (open = close, high, low, close, 0, 0). The first
// bad bar ends the call with InvalidCandle; the bars before it have been fed and
// their outputs written. Column lengths are compared by the caller beforehand.
// The checks run a chunk of bars at a time (valid_runs.hpp).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>

#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/blocks/window_extremes.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// hlc_runs with a fast road (valid_runs_fast): fast(i0, i1) runs a chunk
// unchecked and answers whether every bar passed hlc_bar_passes, keeping its
// effects only then; other chunks go through the checks and run.
template <class Fast, class Run>
Result<void> hlc_runs_fast(std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, Fast&& fast, Run&& run) {
    const std::size_t n = close.size();
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    const double* h = high.data();
    const double* l = low.data();
    const double* c = close.data();
    const std::size_t bad = valid_runs_fast(
        n, [&](auto at) { return hlc_bar_passes(bar_col(h, at), bar_col(l, at), bar_col(c, at)); },
        fast, run);
    if (bad < n) return fail(CoreError::invalid_candle(hlc_bar_check(h[bad], l[bad], c[bad])));
    return {};
}

// Runs of checked bars: run(i0, i1) gets consecutive runs of valid bars, in
// order; the first bad bar ends the call with InvalidCandle after the runs
// before it. The driver of the classes that work on whole runs of columns.
template <class Run>
Result<void> hlc_runs(std::span<const double> high, std::span<const double> low,
                      std::span<const double> close, Run&& run) {
    return hlc_runs_fast(high, low, close, no_fast_road, run);
}

// A high/low window (HighLowWindow) over the checked runs of the columns:
// out[i] = value(i, highest, lowest) once the window is full and NaN before;
// the window's rings are brought up to date at the end (also after a bad bar).
template <class Window, class Value>
Result<void> hlc_window_batch(Window& window, std::span<const double> high,
                              std::span<const double> low, std::span<const double> close,
                              std::span<double> out, Value&& value) {
    check_batch_lengths(close.size(), out.size());
    return window.extremes_over_runs(
        high.data(), low.data(), [&](auto&& feed) { return hlc_runs(high, low, close, feed); },
        [&](std::size_t i, double hh, double ll) { out[i] = value(i, hh, ll); },
        [&](std::size_t i) { out[i] = MISSING; });
}

// hlc_window_batch through the window's blocks (HighLowWindow::blocks_over_runs),
// the doubled windows where the window is short enough: block(i, m, hh, ll)
// writes out[i .. i + m) from the extremes hh[k], ll[k] of bar i + k. With a
// map kind (the same values as block's), the levels that have mapped chunks
// write those windows' values without the extremes being stored. A chunk of
// bars passes its checks four bars to a vector where the level allows
// (hlc_columns_pass), else bar by bar.
template <class Window, class Block>
Result<void> hlc_window_blocks(Window& window, std::span<const double> high,
                               std::span<const double> low, std::span<const double> close,
                               std::span<double> out, Block&& block,
                               std::optional<ExtremesMap::Kind> kind = std::nullopt) {
    check_batch_lengths(close.size(), out.size());
    double* const o = out.data();
    const ExtremesMap mapped{kind.value_or(ExtremesMap::williams_r), close.data(), o};
    const double *h = high.data(), *l = low.data(), *c = close.data();
    const int level = cpu_level();
    return window.template blocks_over_runs<false>(
        h, l,
        [&](auto&& feed) {
            // A chunk the wide checks pass is fed as it is; the others (or
            // all at a level without them) go through the checks.
            const auto checked = [&](std::size_t i0, std::size_t i1) {
                if (!hlc_columns_pass(level, h + i0, l + i0, c + i0, i1 - i0)) return false;
                feed(i0, i1);
                return true;
            };
            return hlc_runs_fast(high, low, close, checked, feed);
        },
        [&](std::size_t i, std::size_t m, const double* hh, const double* ll, const double*,
            const double*) { block(i, m, hh, ll); },
        [&](std::size_t i) { o[i] = MISSING; }, kind ? &mapped : nullptr);
}

// `step(const Candle&)` answers OptDouble; out[i] is its value or NaN.
template <class Step>
Result<void> hlc_batch(Step&& step, std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            const OptDouble v = step(hlc_candle(high[i], low[i], close[i]));
            out[i] = v ? *v : MISSING;
        }
    });
}

// The same with the running state in a local copy over each run of checked
// bars, so it stays in registers instead of being stored and reloaded at every
// bar: `step(State&, high, low, close)` answers OptDouble; the copy
// is written back at the end of the run (so also before a bad bar). For small
// states of plain values only, so the copy costs little against a run of bars.
template <class State, class Step>
Result<void> hlc_batch_local(State& state, Step&& step, std::span<const double> high,
                             std::span<const double> low, std::span<const double> close,
                             std::span<double> out) {
    static_assert(std::is_trivially_copyable_v<State> && sizeof(State) <= 512);
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        State s = state;
        for (std::size_t i = i0; i < i1; ++i) {
            const OptDouble v = step(s, h[i], l[i], c[i]);
            o[i] = v ? *v : MISSING;
        }
        state = s;
    });
}

// The candle driver of an indicator of plain values whose update(const Candle&)
// answers OptDouble: the whole object in a local copy.
template <class Ind>
Result<void> hlc_batch_copy(Ind& ind, std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, std::span<double> out) {
    return hlc_batch_local(
        ind,
        [](Ind& o, double h, double l, double c) __attribute__((always_inline)) {
            return o.update(hlc_candle(h, l, c));
        },
        high, low, close, out);
}

// The candle driver of an indicator's update(const Candle&) (answering a double
// or OptDouble): with the object in a local copy when it is made
// of plain values only, else on the object.
template <class Ind>
Result<void> hlc_batch_of(Ind& ind, std::span<const double> high, std::span<const double> low,
                          std::span<const double> close, std::span<double> out) {
    if constexpr (std::is_trivially_copyable_v<Ind> && sizeof(Ind) <= 512)
        return hlc_batch_copy(ind, high, low, close, out);
    else
        return hlc_batch([&](const Candle& c) { return ind.update(c); }, high, low, close, out);
}

// `step(const Candle&)` answers std::optional<std::array<double, K>>; row i of
// the row-major `out` (n * K values) is that row or K NaNs.
template <std::size_t K, class Step>
Result<void> hlc_batch_rows(Step&& step, std::span<const double> high,
                            std::span<const double> low, std::span<const double> close,
                            std::span<double> out) {
    check_batch_lengths(K * close.size(), out.size());
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            put_row<K>(out.data() + K * i, step(hlc_candle(high[i], low[i], close[i])));
        }
    });
}

// Runs of checked open/high/low/close bars (the candle checks; a zero volume
// always passes), with a fast road as for hlc_runs_fast: fast(i0, i1) runs a
// chunk unchecked and answers whether every bar passed ohlc_bar_passes
// (return false to decline); run(i0, i1) gets the runs of checked bars of the
// other chunks. The first bad bar ends the call with InvalidCandle.
template <class Fast, class Run>
Result<void> ohlc_runs_fast(std::span<const double> open, std::span<const double> high,
                            std::span<const double> low, std::span<const double> close,
                            Fast&& fast, Run&& run) {
    const std::size_t n = close.size();
    check_batch_lengths(open.size(), n);
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    const double *o = open.data(), *h = high.data(), *l = low.data(), *c = close.data();
    const std::size_t bad = valid_runs_fast(
        n,
        [&](auto at) {
            return ohlc_bar_passes(bar_col(o, at), bar_col(h, at), bar_col(l, at), bar_col(c, at));
        },
        fast, run);
    if (bad < n)
        return fail(CoreError::invalid_candle(candle_check(o[bad], h[bad], l[bad], c[bad], 0.0)));
    return {};
}

// The column batch over open, high, low and close: each bar gets the candle
// checks (a zero volume always passes) and then enters `step(const Candle&)`
// (volume 0, timestamp 0), which answers OptDouble or a double.
template <class Step>
Result<void> ohlc_batch(Step&& step, std::span<const double> open, std::span<const double> high,
                        std::span<const double> low, std::span<const double> close,
                        std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    return ohlc_runs_fast(
        open, high, low, close, [](std::size_t, std::size_t) { return false; },
        [&](std::size_t i0, std::size_t i1) {
            for (std::size_t i = i0; i < i1; ++i) {
                const OptDouble v =
                    step(Candle{open[i], high[i], low[i], close[i], 0.0, 0});
                out[i] = v ? *v : MISSING;
            }
        });
}

}  // namespace tavelo
