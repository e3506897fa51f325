#include "tavelo/pairs/lead_lag.hpp"

#include <array>
#include <cmath>

#include "tavelo/blocks/min_period.hpp"
#include "tavelo/blocks/pair_correlation.hpp"

namespace tavelo {

// ---- LeadLagCrossCorrelation

Result<LeadLagCrossCorrelation> LeadLagCrossCorrelation::create(std::uint64_t window,
                                                                std::uint64_t max_lag) {
    if (auto ok = check_min_period(window, 2, "lead-lag cross-correlation needs window >= 2"); !ok)
        return fail(ok.error());
    if (max_lag == 0)
        return fail(CoreError::invalid_period("lead-lag cross-correlation needs max_lag >= 1"));
    // Both histories allocate window + 2 * max_lag values: that length is bounded
    // like every other window (and so can never wrap).
    if (max_lag > (MAX_PERIOD - window) / 2)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return LeadLagCrossCorrelation(window, max_lag);
}

double LeadLagCrossCorrelation::correlation(std::size_t start_a, std::size_t start_b) const {
    const std::size_t w = window_;
    const double wd = static_cast<double>(w);
    double sx = 0.0, sy = 0.0;
    bool flat_x = true, flat_y = true;
    for (std::size_t i = 0; i < w; ++i) {
        sx = sx + a_[start_a + i];
        sy = sy + b_[start_b + i];
        flat_x = flat_x && a_[start_a + i] == a_[start_a];
        flat_y = flat_y && b_[start_b + i] == b_[start_b];
    }
    // A segment of equal values has exactly zero variance: 0.0, not a ratio of
    // the residues that its rounded mean would leave.
    if (flat_x || flat_y) return 0.0;
    const double mx = sx / wd;
    const double my = sy / wd;
    double sxx = 0.0, syy = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < w; ++i) {
        const double dx = a_[start_a + i] - mx;
        const double dy = b_[start_b + i] - my;
        sxx = sxx + dx * dx;
        syy = syy + dy * dy;
        sxy = sxy + dx * dy;
    }
    // Sums about the segment means: as pair sums with zero offset sums, the
    // shared rule gives the variances sxx / w, syy / w floored at 0, 0.0 for a
    // flat segment and the clamped covariance over their root product.
    RecenteredPairSums centred;
    centred.suu = sxx;
    centred.svv = syy;
    centred.suv = sxy;
    // Where a variance overflowed or underflowed, the segments themselves at a
    // power-of-two scale.
    return window_pair_correlation(centred, wd, [&](auto&& f) {
        for (std::size_t i = 0; i < w; ++i) f(a_[start_a + i], b_[start_b + i]);
    });
}

std::optional<std::tuple<std::int64_t, double>> LeadLagCrossCorrelation::update(double a,
                                                                                 double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    if (a_.full()) {
        a_.pop_front();
        b_.pop_front();
    }
    a_.push_back(a);
    b_.push_back(b);
    if (!a_.full()) return std::nullopt;
    const std::size_t m = max_lag_;
    std::int64_t best_lag = 0;
    double best = correlation(m, m);
    // Candidates 0, -1, +1, -2, +2, ...: a later one wins only when strictly stronger.
    for (std::size_t l = 1; l <= m; ++l) {
        const double back = correlation(m, m - l);
        if (std::fabs(back) > std::fabs(best)) {
            best = back;
            best_lag = -static_cast<std::int64_t>(l);
        }
        const double ahead = correlation(m, m + l);
        if (std::fabs(ahead) > std::fabs(best)) {
            best = ahead;
            best_lag = static_cast<std::int64_t>(l);
        }
    }
    return std::tuple<std::int64_t, double>{best_lag, best};
}

namespace {

// The answer (lag, correlation) as a row of two floats, for the row driver.
struct LeadLagRows {
    LeadLagCrossCorrelation& ind;
    std::optional<std::array<double, 2>> update(double a, double b) {
        const auto v = ind.update(a, b);
        if (!v) return std::nullopt;
        return std::array<double, 2>{static_cast<double>(std::get<0>(*v)), std::get<1>(*v)};
    }
};

}  // namespace

void LeadLagCrossCorrelation::batch(std::span<const double> a, std::span<const double> b,
                                    std::span<double> out) {
    LeadLagRows rows{*this};
    pair_rows_driver<2>(rows, a, b, out);
}

// ---- DistanceSsd

Result<DistanceSsd> DistanceSsd::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "distance SSD needs period >= 2"); !ok)
        return fail(ok.error());
    return DistanceSsd(period);
}

OptDouble DistanceSsd::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back({a, b});
    if (!window_.full()) return std::nullopt;
    const auto first = window_.front();
    if (first.first == 0.0 || first.second == 0.0) return 0.0;
    double sum = 0.0;
    window_.for_each([&](const std::pair<double, double>& p) {
        const double d = p.first / first.first - p.second / first.second;
        sum = sum + d * d;
    });
    return sum;
}

void DistanceSsd::batch(std::span<const double> a, std::span<const double> b,
                        std::span<double> out) {
    pair_driver(*this, a, b, out);
}

}  // namespace tavelo
