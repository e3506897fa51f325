#include "tavelo/statistics/regression_diagnostics.hpp"

#include <cmath>

#include "tavelo/blocks/finite_window.hpp"

namespace tavelo {

namespace {

// n * sum(i^2) - (sum i)^2 over the positions 0 .. n - 1, formed exactly as the
// rolling least-squares window forms it, so both agree to the bit.
double position_x_denominator(std::uint64_t n) {
    const double dn = static_cast<double>(n);
    const double t = (dn - 1.0) * dn;
    const double sum_x = t * 0.5;
    return ((((dn + dn) - 1.0) * t) / 6.0) * dn - sum_x * sum_x;
}

// The window rule; true when x was taken in and the window is full.
bool push_full(FixedRing<double>& window, double x) {
    return push_finite(window, x) && window.full();
}

// Sum of the squared residuals about the least-squares line through a full
// window, in three passes over offsets from the oldest value.
double regression_sse(const FixedRing<double>& window, double x_denominator) {
    const double dn = static_cast<double>(window.size());
    const double e = window.front();
    double s = 0.0;
    window.for_each([&](double v) { s += v - e; });
    const double s_mean = s / dn;

    const double x_mean = (dn - 1.0) * 0.5;
    const double q = x_denominator / dn;
    double sxy = 0.0;
    double i = 0.0;
    window.for_each([&](double v) {
        sxy += ((v - e) - s_mean) * (i - x_mean);
        i += 1.0;
    });
    const double m = sxy / q;

    double sse = 0.0;
    i = 0.0;
    window.for_each([&](double v) {
        const double r = ((v - e) - s_mean) - (i - x_mean) * m;
        sse += r * r;
        i += 1.0;
    });
    return sse;
}

}  // namespace

// ---------------------------------------------------------------- RSquared

Result<RSquared> RSquared::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "R² needs period >= 2"); !ok)
        return fail(ok.error());
    return RSquared(period);
}

std::optional<double> RSquared::update(double x) {
    if (!linreg_push(w_, x) || !w_.full()) return std::nullopt;
    const double dn = static_cast<double>(w_.period);
    const double a = w_.sums.s1 / dn;
    double ssy = w_.sums.s2 - (a * dn) * a;
    if (!(ssy > 0.0)) ssy = 0.0;
    // A flat window is fitted perfectly by the flat line.
    if (ssy == 0.0) return 1.0;
    const double m = linreg_line(w_).slope;
    double r = ((m * m) * (w_.x_denominator / dn)) / ssy;
    if (r < 0.0) r = 0.0;
    if (r > 1.0) r = 1.0;
    return r;
}

// ---------------------------------------------------------------- StandardError

Result<StandardError> StandardError::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 3, "standard error needs period >= 3"); !ok)
        return fail(ok.error());
    return StandardError(period);
}

StandardError::StandardError(std::uint64_t n)
    : window_(n), period_(n), x_denominator_(position_x_denominator(n)) {}

std::optional<double> StandardError::update(double x) {
    if (!push_full(window_, x)) return std::nullopt;
    const double dn = static_cast<double>(period_);
    return std::sqrt(regression_sse(window_, x_denominator_) / (dn - 2.0));
}

// ---------------------------------------------------------------- DetrendedStdDev

Result<DetrendedStdDev> DetrendedStdDev::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "detrended stddev needs period >= 2"); !ok)
        return fail(ok.error());
    return DetrendedStdDev(period);
}

DetrendedStdDev::DetrendedStdDev(std::uint64_t n)
    : window_(n), period_(n), x_denominator_(position_x_denominator(n)) {}

std::optional<double> DetrendedStdDev::update(double x) {
    if (!push_full(window_, x)) return std::nullopt;
    const double dn = static_cast<double>(period_);
    return std::sqrt(regression_sse(window_, x_denominator_) / dn);
}

// ---------------------------------------------------------------- TrendLabel

Result<TrendLabel> TrendLabel::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "trend label needs period >= 2"); !ok)
        return fail(ok.error());
    return TrendLabel(period);
}

std::optional<double> TrendLabel::update(double x) {
    if (!push_full(window_, x)) return std::nullopt;
    const double dn = static_cast<double>(period_);
    double sum = 0.0;
    window_.for_each([&](double v) { sum += v; });
    const double mean = sum / dn;
    const double x_mean = (dn - 1.0) * 0.5;
    // S has the sign of the least-squares slope; no dead band.
    double s = 0.0;
    double i = 0.0;
    window_.for_each([&](double v) {
        s += (i - x_mean) * (v - mean);
        i += 1.0;
    });
    if (s > 0.0) return 1.0;
    if (s < 0.0) return -1.0;
    return 0.0;
}

// ---------------------------------------------------------------- CTI

Result<Cti> Cti::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "CTI needs period >= 2"); !ok)
        return fail(ok.error());
    return Cti(period);
}

double cti_window_value(const FixedRing<double>& window) {
    const double dn = static_cast<double>(window.size());
    double sum = 0.0;
    window.for_each([&](double v) { sum += v; });
    const double mean = sum / dn;
    double s1 = 0.0, s2 = 0.0, s3 = 0.0;
    double i = 0.0;
    window.for_each([&](double v) {
        const double dev = v - mean;
        s1 += dev;
        s2 += dev * dev;
        s3 += i * dev;
        i += 1.0;
    });
    const double t = (dn - 1.0) * dn;
    const double sx = 0.5 * t;
    const double sxx = (((dn + dn) - 1.0) * t) / 6.0;
    const double h = (dn * s2 - s1 * s1) * (dn * sxx - sx * sx);
    // No spread in the values: no correlation.
    if (h == 0.0) return 0.0;
    double r = (s3 * dn - sx * s1) / std::sqrt(h);
    if (r < -1.0) r = -1.0;
    if (r > 1.0) r = 1.0;
    return r;
}

std::optional<double> Cti::update(double x) {
    if (!push_full(window_, x)) return std::nullopt;
    last_ = cti_window_value(window_);
    return last_;
}

}  // namespace tavelo
