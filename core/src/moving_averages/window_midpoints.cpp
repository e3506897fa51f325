/*
 * Gives the midpoint between the highest and lowest entries of a sliding window, over single
 * values in Midpoint and over highs and lows in Midprice. The update methods push one bar and read
 * the extremes, while the batches enter whole columns and write midpoints block by block.
 * Midpoint's batch also has to split its input into runs of finite values, since other values
 * never enter the window.
 */
#include "tavelo/moving_averages/window_midpoints.hpp"

#include <algorithm>

#include "tavelo/blocks/finite_runs.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/midpoints.hpp"
#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

Result<Midpoint> Midpoint::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Midpoint(period);
}

OptDouble Midpoint::update(double x) {
    if (!finite(x)) return std::nullopt;
    window_.push(x, x);
    if (!window_.full()) return std::nullopt;
    return safe_midpoint(window_.highest(), window_.lowest());
}

void Midpoint::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const double* p = x.data();
    double* const o = out.data();
    // Each maximal run of finite values is the window's columns (from its
    // first value), entered a span of pieces at a time while they are in
    // cache; done is where the run's bars entered so far end.
    std::size_t run_start = 0, run_end = 0, done = 0;
    const auto enter = [&] {
        const double* run = p + run_start;
        // Bars that only fill the window get no midpoint, so they are marked here, before the
        // push: with 4 silent bars and 10 waiting, the first 4 become MISSING.
        const std::uint64_t quiet = std::min<std::uint64_t>(window_.silent_bars(), run_end - done);
        for (std::size_t k = 0; k < quiet; ++k) o[done + k] = MISSING;
        const ExtremesMap mapped{ExtremesMap::midpoint, nullptr, o + run_start};
        window_.push_columns_blocks<false>(
            run, run, done - run_start, run_end - run_start,
            [&](std::size_t k, std::size_t len, const double* hi, const double* lo, const double*,
                const double*) { midpoints(hi, lo, len, o + run_start + k); },
            &mapped);
        done = run_end;
    };
    const auto close_run = [&] {
        if (run_end > done) enter();
        // Done once for each non-empty run, after its last bars are entered.
        if (run_end > run_start) window_.end_columns(p + run_start, p + run_start, run_end - run_start);
    };
    finite_pieces(x, out, [&](std::size_t i, std::size_t end) {
        // A piece that does not start where the last one ended follows a gap: after bars 0 to 7, a
        // piece starting at 9 closes the run and opens another at 9.
        if (i != run_end) {
            close_run();
            run_start = done = i;
        }
        run_end = end;
        // Shorter stretches wait here until enough bars have gathered; close_run enters what
        // remains.
        if (run_end - done >= window_.MAPPED_SPAN) enter();
    });
    close_run();
}

Result<Midprice> Midprice::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Midprice(period);
}

OptDouble Midprice::update(const Candle& c) {
    window_.push(c.high, c.low);
    if (!window_.full()) return std::nullopt;
    return safe_midpoint(window_.highest(), window_.lowest());
}

Result<void> Midprice::batch(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<double> out) {
    double* const o = out.data();
    return hlc_window_blocks(
        window_, high, low, close, out,
        [&](std::size_t i, std::size_t m, const double* hi, const double* lo) {
            midpoints(hi, lo, m, o + i);
        },
        ExtremesMap::midpoint);
}

}  // namespace tavelo
