/*
 * Fits a least-squares slope to the highs and another to the lows of a window, slides each bar
 * along its slope to the newest position, and takes the extremes as bands. The constructor
 * prepares the position sums that the slope calculation reuses on each update.
 */
#include "tavelo/blocks/projection_bands.hpp"

#include <limits>

#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

ProjectionBandsState::ProjectionBandsState(std::uint64_t n) : highs(n), lows(n), period(n) {
    const double nf = static_cast<double>(n);
    // Closed forms for the positions 0 to n - 1: n = 4 gives f = 12, sum_x = 6 and sum_xx = 14.
    const double f = (nf - 1.0) * nf;
    sum_x = 0.5 * f;
    sum_xx = (2.0 * nf - 1.0) * f / 6.0;
}

Result<ProjectionBandsState> projection_bands_new(std::uint64_t period) {
    // One bar would make the slope's denominator zero.
    if (period < 2) return fail(CoreError::invalid_period(PROJECTION_BANDS_PERIOD_MESSAGE));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return ProjectionBandsState(period);
}

double projection_bands_slope(const ProjectionBandsState& s, const FixedRing<double>& w) {
    const double nf = static_cast<double>(s.period);
    // Subtracting the mean leaves the slope unchanged but keeps the products small, which limits
    // rounding error.
    const double mean = ring_sum(w) / nf;
    double sid = 0.0, sd = 0.0, i = 0.0;
    w.for_each([&](double v) {
        const double d = v - mean;
        sid = sid + i * d;
        sd = sd + d;
        i = i + 1.0;
    });
    return (nf * sid - s.sum_x * sd) / (nf * s.sum_xx - s.sum_x * s.sum_x);
}

std::optional<std::array<double, 3>> projection_bands_update(ProjectionBandsState& s, double high,
                                                             double low) {
    // Both rings are popped and pushed together, so testing one for fullness serves for both.
    if (s.highs.full()) {
        s.highs.pop_front();
        s.lows.pop_front();
    }
    s.highs.push_back(high);
    s.lows.push_back(low);
    if (!s.highs.full()) return std::nullopt;
    const double gh = projection_bands_slope(s, s.highs);
    const double gl = projection_bands_slope(s, s.lows);
    const double last = static_cast<double>(s.period - 1);
    double upper = -std::numeric_limits<double>::infinity();
    double lower = std::numeric_limits<double>::infinity();
    for (std::size_t i = 0; i < s.period; ++i) {
        // Steps left to the newest bar. Highs 10, 12, 11 have slope 0.5 and project to 11, 12.5
        // and 11, so upper is 12.5.
        const double k = last - static_cast<double>(i);
        const double ph = s.highs[i] + k * gh;
        const double pl = s.lows[i] + k * gl;
        if (ph > upper) upper = ph;
        if (pl < lower) lower = pl;
    }
    return std::array<double, 3>{upper, safe_midpoint(upper, lower), lower};
}

}  // namespace tavelo
