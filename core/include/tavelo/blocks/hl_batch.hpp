// The column batch over high and low alone: each bar passes when both prices
// are finite and high >= low, and then enters the class's step. The first bad
// bar ends the call with InvalidCandle; the bars before it have been fed and
// their outputs written. Column lengths are compared by the caller beforehand.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>

#include "tavelo/candle.hpp"
#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// The candle checks a high/low pair allows; nullptr when the pair is valid.
inline const char* hl_pair_check(double high, double low) {
    if (!(std::isfinite(high) && std::isfinite(low))) return CANDLE_NOT_FINITE;
    if (!(high >= low)) return CANDLE_HIGH_BELOW_LOW;
    return nullptr;
}

// hl_runs with a fast road (valid_runs_fast): fast(i0, i1) runs a chunk
// unchecked and answers whether every bar passed, keeping its effects only
// then; other chunks go through the checks and run.
template <class Fast, class Run>
Result<void> hl_runs_fast(std::span<const double> high, std::span<const double> low, Fast&& fast,
                          Run&& run) {
    check_batch_lengths(low.size(), high.size());
    const std::size_t n = high.size();
    const std::size_t bad = valid_runs_fast(
        n, [&](auto at) { return hl_bar_passes(bar_col(high.data(), at), bar_col(low.data(), at)); },
        fast, run);
    if (bad < n) return fail(CoreError::invalid_candle(hl_pair_check(high[bad], low[bad])));
    return {};
}

// Runs of checked bars: run(i0, i1) gets consecutive runs of valid bars, in
// order; the first bad bar ends the call with InvalidCandle after the runs
// before it. Column lengths are compared by the caller beforehand.
template <class Run>
Result<void> hl_runs(std::span<const double> high, std::span<const double> low, Run&& run) {
    return hl_runs_fast(high, low, no_fast_road, run);
}

// `step(high, low)` answers OptDouble; out[i] is its value or NaN.
template <class Step>
Result<void> hl_column_batch(Step&& step, std::span<const double> high,
                             std::span<const double> low, std::span<double> out) {
    check_batch_lengths(high.size(), out.size());
    check_batch_lengths(low.size(), out.size());
    return hl_runs(high, low, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            const OptDouble v = step(high[i], low[i]);
            out[i] = v ? *v : MISSING;
        }
    });
}

// The column batch of a class with a steady loop of its own: per run of checked
// bars, the bars while ready() is false through step(high, low) (out[i] its
// value or NaN), then steady(i, i1) for the rest of the run once it is true.
template <class Ready, class Step, class Steady>
Result<void> hl_steady_batch(std::span<const double> high, std::span<const double> low,
                             std::span<double> out, Ready&& ready, Step&& step,
                             Steady&& steady) {
    check_batch_lengths(high.size(), out.size());
    check_batch_lengths(low.size(), out.size());
    return hl_runs(high, low, [&](std::size_t i0, std::size_t i1) {
        std::size_t i = i0;
        for (; i < i1 && !ready(); ++i) {
            const OptDouble v = step(high[i], low[i]);
            out[i] = v ? *v : MISSING;
        }
        if (i < i1) steady(i, i1);
    });
}

}  // namespace tavelo
