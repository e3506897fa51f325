/*
 * Computes rolling statistics on the spread of two price series: a z-score against a fitted hedge
 * ratio, bands, a lag-one slope, a half-life, a Hurst exponent and a variance ratio. Updates
 * refuse bad input before touching a window and give nothing until enough values are held. A flat
 * window then yields a fixed neutral value instead of a division by zero. The first two indicators
 * work from running sums, while the other four rescan their window on each call. The batch methods
 * pass the object itself to a shared driver.
 */
#include "tavelo/pairs/spread_stats.hpp"

#include <cmath>

#include "tavelo/blocks/min_period.hpp"

namespace tavelo {

namespace {

// A value clamped at 0: 0 when negative or NaN.
inline double at_least_zero(double v) { return v >= 0.0 ? v : 0.0; }

}  // namespace

// ---- PairSpreadZScore

Result<PairSpreadZScore> PairSpreadZScore::create(std::uint64_t beta_period,
                                                  std::uint64_t z_period) {
    // One value alone has no variance, so both windows need at least two.
    if (auto ok = check_min_period(beta_period, 2, "pair spread z-score needs beta_period >= 2"); !ok)
        return fail(ok.error());
    if (auto ok = check_min_period(z_period, 2, "pair spread z-score needs z_period >= 2"); !ok)
        return fail(ok.error());
    return PairSpreadZScore(beta_period, z_period);
}

// The sums describe what the windows hold, so each is cleared together with its window.
void PairSpreadZScore::reset() {
    beta_window_.clear();
    beta_sums_.reset();
    z_window_.clear();
    z_sums_.reset();
}

// Fits log(a) on log(b) over the beta window, takes y - beta * x as the spread and scores it
// against recent spreads. Each stored spread keeps the beta of its own bar and is not reworked
// when beta moves. With window capacities of 20 and 10, the first 19 accepted pairs give no spread
// and the first score can come on the 29th.
OptDouble PairSpreadZScore::update(double a, double b) {
    if (!(finite(a) && a > 0.0) || !(finite(b) && b > 0.0)) return std::nullopt;
    const double x = std::log(b);
    const double y = std::log(a);
    recentered_pair_push(beta_sums_, beta_window_, x, y);
    if (!beta_window_.full()) return std::nullopt;
    const double n = static_cast<double>(beta_window_.capacity());
    const double mx = beta_sums_.su / n;
    const double my = beta_sums_.sv / n;
    // The mean of squares less the squared mean can round to just below zero, hence the clamp. If
    // b did not move, beta is 0 and the spread is simply log(a).
    const double v = at_least_zero(beta_sums_.suu / n - mx * mx);
    const double beta = v == 0.0 ? 0.0 : (beta_sums_.suv / n - mx * my) / v;
    const double s = y - beta * x;
    recentered_push<2>(z_sums_, z_window_, s);
    // Tested after the push, so a bar without a score still adds its spread to the window.
    if (!z_window_.full() || z_sums_.lost || beta_sums_.lost) return std::nullopt;
    const double m = static_cast<double>(z_window_.capacity());
    const double mu = z_sums_.s1 / m;
    const double var = at_least_zero(z_sums_.s2 / m - mu * mu);
    if (var == 0.0) return 0.0;
    // The z sums hold offsets from a reference, which is added back to bring the mean to the scale
    // of s.
    return (s - (mu + z_sums_.reference)) / std::sqrt(var);
}

void PairSpreadZScore::batch(std::span<const double> a, std::span<const double> b,
                             std::span<double> out) {
    pair_driver(*this, a, b, out);
}

// ---- SpreadBollingerBands

Result<SpreadBollingerBands> SpreadBollingerBands::create(std::uint64_t period, double num_std) {
    if (auto ok = check_min_period(period, 2, "spread bollinger bands needs period >= 2"); !ok)
        return fail(ok.error());
    // A width of zero or less would collapse or swap the bands; the negated test also refuses NaN.
    if (!(std::isfinite(num_std) && num_std > 0.0))
        return fail(CoreError::invalid_parameter("spread bollinger bands needs num_std > 0"));
    return SpreadBollingerBands(period, num_std);
}

std::optional<std::array<double, 4>> SpreadBollingerBands::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    const double s = a - b;
    recentered_push<2>(sums_, window_, s);
    if (!window_.full() || sums_.lost) return std::nullopt;
    const double n = static_cast<double>(window_.capacity());
    const double mu = sums_.s1 / n;
    const double v = at_least_zero(sums_.s2 / n - mu * mu);
    const double h = std::sqrt(v) * num_std_;
    const double middle = sums_.reference + mu;
    const double upper = middle + h;
    const double lower = middle - h;
    // Position of the spread between the bands: with middle 10, h 4 and s 12, lower is 6 and the
    // result is (12 - 6) / 8 = 0.75. A zero h would give 0 / 0, so the centre value 0.5 stands in.
    const double percent_b = h == 0.0 ? 0.5 : (s - lower) / (upper - lower);
    return std::array<double, 4>{middle, upper, lower, percent_b};
}

void SpreadBollingerBands::batch(std::span<const double> a, std::span<const double> b,
                                 std::span<double> out) {
    pair_rows_driver<4>(*this, a, b, out);
}

// ---- SpreadAr1Coefficient

Result<SpreadAr1Coefficient> SpreadAr1Coefficient::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 3, "AR(1) spread coefficient needs period >= 3"); !ok)
        return fail(ok.error());
    return SpreadAr1Coefficient(period);
}

// Least-squares slope of each spread on the one before it: the first pass finds the means, the
// second the centred products. Spreads 8, 4, 2 form the pairs (8, 4) and (4, 2) with means 6 and
// 3, so sxx is 8, sxy is 4 and the slope is (4 / 2) / (8 / 2) = 0.5.
OptDouble SpreadAr1Coefficient::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    if (!w_.push(a, b)) return std::nullopt;
    // A regressor of one value: exactly no variance.
    if (w_.flat_regressor) return 0.0;
    const auto& s = w_.spreads;
    const std::size_t pairs = s.size() - 1;
    const double m = static_cast<double>(pairs);
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < pairs; ++i) {
        sx = sx + s[i];
        sy = sy + s[i + 1];
    }
    const double mx = sx / m;
    const double my = sy / m;
    double sxx = 0.0, sxy = 0.0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const double dx = s[i] - mx;
        sxx = sxx + dx * dx;
        sxy = sxy + dx * (s[i + 1] - my);
    }
    const double v = at_least_zero(sxx / m);
    if (v <= 0.0) return 0.0;
    return (sxy / m) / v;
}

void SpreadAr1Coefficient::batch(std::span<const double> a, std::span<const double> b,
                                 std::span<double> out) {
    pair_driver(*this, a, b, out);
}

// ---- OuHalfLife

Result<OuHalfLife> OuHalfLife::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 3, "OU half-life needs period >= 3"); !ok)
        return fail(ok.error());
    return OuHalfLife(period);
}

// Regresses the change of the spread on its level, then turns the slope into the number of bars in
// which a deviation halves. Spreads 8, 4, 2 have changes -4 and -2, so lambda is -0.5 and the
// half-life about 1.386 bars. A result of 0 means that no half-life exists, not that reversion is
// instant.
OptDouble OuHalfLife::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    if (!w_.push(a, b)) return std::nullopt;
    // A regressor of one value: exactly no variance.
    if (w_.flat_regressor) return 0.0;
    const auto& s = w_.spreads;
    const std::size_t pairs = s.size() - 1;
    const double m = static_cast<double>(pairs);
    double sx = 0.0, sd = 0.0;
    for (std::size_t i = 0; i < pairs; ++i) {
        sx = sx + s[i];
        sd = sd + (s[i + 1] - s[i]);
    }
    const double mx = sx / m;
    const double md = sd / m;
    double sxx = 0.0, sxd = 0.0;
    for (std::size_t i = 0; i < pairs; ++i) {
        const double dx = s[i] - mx;
        sxx = sxx + dx * dx;
        sxd = sxd + dx * ((s[i + 1] - s[i]) - md);
    }
    const double v = at_least_zero(sxx / m);
    if (v <= 0.0) return 0.0;
    const double lambda = (sxd / m) / v;
    if (lambda >= 0.0) return 0.0;  // no pull back towards the mean
    // The constant is the natural logarithm of 2; lambda is negative here, so the result is
    // positive.
    return -0.6931471805599453 / lambda;
}

void OuHalfLife::batch(std::span<const double> a, std::span<const double> b,
                       std::span<double> out) {
    pair_driver(*this, a, b, out);
}

// ---- SpreadHurst

Result<SpreadHurst> SpreadHurst::create(std::uint64_t period) {
    // Eight values make the largest lag 8 / 4 = 2, and a line needs two lags.
    if (auto ok = check_min_period(period, 8, "spread Hurst needs period >= 8"); !ok)
        return fail(ok.error());
    return SpreadHurst(period);
}

// The buffers get their largest size up front, so the pushes in update need not reallocate.
SpreadHurst::SpreadHurst(std::uint64_t n) : w_(n), max_lag_(n / 4) {
    levels_.reserve(n);
    log_lags_.reserve(max_lag_);
    log_vars_.reserve(max_lag_);
}

void SpreadHurst::reset() {
    w_.spreads.clear();
    levels_.clear();
    log_lags_.clear();
    log_vars_.clear();
}

// Takes the mean squared move at each lag up to max_lag_ and fits a line to its logarithm against
// the logarithm of the lag. Half the slope is the exponent: a steady trend moves in proportion to
// the lag, so its squares grow with slope 2 and give 1.
OptDouble SpreadHurst::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    if (!w_.push(a, b)) return std::nullopt;
    w_.copy_to(levels_);
    log_lags_.clear();
    log_vars_.clear();
    const std::size_t n = levels_.size();
    for (std::size_t tau = 1; tau <= max_lag_; ++tau) {
        double sum = 0.0;
        for (std::size_t i = 0; i + tau < n; ++i) {
            const double d = levels_[i + tau] - levels_[i];
            sum = sum + d * d;
        }
        const double msd = sum / static_cast<double>(n - tau);
        // A lag without movement is dropped because log(0) is infinite. With fewer than two lags
        // left there is no line to fit, and 0.5 is returned.
        if (msd > 0.0) {
            log_lags_.push_back(std::log(static_cast<double>(tau)));
            log_vars_.push_back(std::log(msd));
        }
    }
    const std::size_t k = log_lags_.size();
    if (k < 2) return 0.5;
    double sx = 0.0, sy = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        sx = sx + log_lags_[i];
        sy = sy + log_vars_[i];
    }
    const double mx = sx / static_cast<double>(k);
    const double my = sy / static_cast<double>(k);
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < k; ++i) {
        const double dx = log_lags_[i] - mx;
        num = num + dx * (log_vars_[i] - my);
        den = den + dx * dx;
    }
    double h = (num / den) * 0.5;
    if (h < 0.0) h = 0.0;
    if (h > 1.0) h = 1.0;
    return h;
}

void SpreadHurst::batch(std::span<const double> a, std::span<const double> b,
                        std::span<double> out) {
    pair_driver(*this, a, b, out);
}

// ---- VarianceRatio

Result<VarianceRatio> VarianceRatio::create(std::uint64_t period, std::uint64_t q) {
    if (q < 2) return fail(CoreError::invalid_period("variance ratio needs q >= 2"));
    // Bounding q before the next test keeps q + 2 from wrapping.
    if (q > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    if (period < q + 2) return fail(CoreError::invalid_period("variance ratio needs period >= q + 2"));
    // The window allocates `period` values: bounded like every other window.
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return VarianceRatio(period, q);
}

VarianceRatio::VarianceRatio(std::uint64_t n, std::uint64_t q) : w_(n), q_(q) {
    levels_.reserve(n);
    changes_.reserve(n);
}

void VarianceRatio::reset() {
    w_.spreads.clear();
    levels_.clear();
    changes_.clear();
}

// Compares the variance of q-step changes with q times that of single changes. Changes 1, 1, -1,
// -1 with q = 2 have mean 0 and variance 1; the runs sum to 2, 0 and -2, so the ratio is (8 / 3) /
// 2, about 1.33. Alternating changes 1, -1, 1, -1 give 0.
OptDouble VarianceRatio::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    if (!w_.push(a, b)) return std::nullopt;
    w_.copy_to(levels_);
    changes_.clear();
    for (std::size_t i = 0; i + 1 < levels_.size(); ++i)
        changes_.push_back(levels_[i + 1] - levels_[i]);
    const std::size_t m = changes_.size();
    const double md = static_cast<double>(m);
    double sum = 0.0;
    for (double d : changes_) sum = sum + d;
    const double mu = sum / md;
    double ss = 0.0;
    for (double d : changes_) ss = ss + (d - mu) * (d - mu);
    const double v1 = ss / md;
    if (v1 <= 0.0) return 1.0;
    const double qd = static_cast<double>(q_);
    const double shift = mu * qd;
    double acc = 0.0;
    std::uint64_t count = 0;
    // Runs overlap, each starting one change after the last, so there are m - q_ + 1 of them.
    // Since period is at least q + 2, count cannot be zero.
    for (std::size_t j = 0; j + q_ <= m; ++j) {
        double run = 0.0;
        for (std::size_t i = j; i < j + q_; ++i) run = run + changes_[i];
        const double dev = run - shift;
        acc = acc + dev * dev;
        count += 1;
    }
    return (acc / static_cast<double>(count)) / (v1 * qd);
}

void VarianceRatio::batch(std::span<const double> a, std::span<const double> b,
                          std::span<double> out) {
    pair_driver(*this, a, b, out);
}

}  // namespace tavelo
