#include "tavelo/moving_averages/window_midpoints.hpp"

#include <algorithm>

#include "tavelo/blocks/finite_runs.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

Result<Midpoint> Midpoint::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Midpoint(period);
}

std::optional<double> Midpoint::update(double x) {
    if (!finite(x)) return std::nullopt;
    window_.push(x, x);
    if (!window_.full()) return std::nullopt;
    return safe_midpoint(window_.highest(), window_.lowest());
}

void Midpoint::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const double* p = x.data();
    finite_runs(x, out, [&](std::size_t i, std::size_t end) {
        // The window's columns start at the run's first value.
        const double* run = p + i;
        double* o = out.data() + i;
        const std::size_t m = end - i;
        const std::uint64_t quiet = std::min<std::uint64_t>(window_.silent_bars(), m);
        for (std::size_t k = 0; k < quiet; ++k) o[k] = MISSING;
        window_.push_columns_extremes(
            run, run, 0, m, [&](std::size_t k, double hi, double lo) { o[k] = safe_midpoint(hi, lo); });
        window_.end_columns(run, run, m);
    });
}

Result<Midprice> Midprice::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Midprice(period);
}

std::optional<double> Midprice::update(const Candle& c) {
    window_.push(c.high, c.low);
    if (!window_.full()) return std::nullopt;
    return safe_midpoint(window_.highest(), window_.lowest());
}

Result<void> Midprice::batch(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<double> out) {
    return hlc_window_batch(window_, high, low, close, out,
                            [](std::size_t, double hi, double lo) { return safe_midpoint(hi, lo); });
}

}  // namespace tavelo
