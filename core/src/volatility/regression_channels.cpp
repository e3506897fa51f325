/*
 * Fits a least-squares line to a rolling window and places bands around its end point, at a
 * distance scaled from the residuals. The window is refitted in full on each update, while the
 * sums over positions are fixed at construction. Projection bands keep their own state and go
 * through free functions, with batch writing three values per bar.
 */
#include "tavelo/volatility/regression_channels.hpp"

#include <cmath>

#include "tavelo/blocks/bollinger_state.hpp"
#include "tavelo/blocks/hl_batch.hpp"
#include "tavelo/volatility/channels.hpp"

namespace tavelo {

RegressionBandsState::RegressionBandsState(std::uint64_t n, double multiplier,
                                           double divisor_offset)
    : window(n), period(n), multiplier(multiplier), divisor_offset(divisor_offset) {
    const double nf = static_cast<double>(n);
    // Closed forms for the sums of i and i * i over positions 0 to n - 1. For n = 5, f is 20,
    // sum_x is 10 and sum_xx is 9 * 20 / 6 = 30.
    const double f = (nf - 1.0) * nf;
    sum_x = f * 0.5;
    sum_xx = (2.0 * nf - 1.0) * f / 6.0;
}

// Callers choose min_period because the formulas need it: the slope is 0 / 0 for one point, and
// the width needs a period above divisor_offset.
Result<void> RegressionBandsState::check(std::uint64_t period, double multiplier,
                                    std::uint64_t min_period, const char* message) {
    if (period < min_period) return fail(CoreError::invalid_period(message));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return check_multiplier(multiplier);
}

std::optional<RegressionBandsState::Row> RegressionBandsState::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window.full()) window.pop_front();
    window.push_back(x);
    if (!window.full()) return std::nullopt;
    const double nf = static_cast<double>(period);
    const double m = ring_sum(window) / nf;
    double sd = 0.0, sid = 0.0, i = 0.0;
    window.for_each([&](double v) {
        const double d = v - m;
        sd = sd + d;
        sid = sid + d * i;
        i = i + 1.0;
    });
    // Slope and intercept are fitted to deviations from m, which is added back in y. For 1, 3, 5
    // the mean is 3, sid is 4, b is 12 / 6 = 2, a is -2 and y is 4 + 1 = 5.
    const double b = (sid * nf - sd * sum_x) / (sum_xx * nf - sum_x * sum_x);
    const double a = (sd - sum_x * b) / nf;
    double r2 = 0.0;
    i = 0.0;
    window.for_each([&](double v) {
        const double r = (v - m) - (i * b + a);
        r2 = r2 + r * r;
        i = i + 1.0;
    });
    const double y = (nf - 1.0) * b + (m + a);
    const double w = std::sqrt(r2 / (nf - divisor_offset)) * multiplier;
    return Row{y + w, y, y - w};
}

void RegressionBandsState::batch(std::span<const double> x, std::span<double> out) {
    rows_driver<3>(*this, x, out);
}

Result<ProjectionBands> ProjectionBands::create(std::uint64_t period) {
    auto s = projection_bands_new(period);
    if (!s) return fail(s.error());
    return ProjectionBands(std::move(*s));
}

Result<void> ProjectionBands::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<double> out) {
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    check_batch_lengths(3 * n, out.size());
    return hl_runs(high, low, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i)
            put_row<3>(out.data() + 3 * i, projection_bands_update(s_, high[i], low[i]));
    });
}

}  // namespace tavelo
