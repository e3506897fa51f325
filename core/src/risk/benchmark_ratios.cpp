/*
 * Computes rolling ratios over a fixed-length window, three from paired asset and benchmark values
 * and one from a single series. Each create checks the period before it builds the object. An
 * update then drops non-finite input before any state changes, pushes the new value, and answers
 * nullopt until the window is full. TreynorRatio and Alpha share the window sums through
 * moments(), while InformationRatio reduces each pair to one difference. The batch forms of the
 * paired classes run the same update over whole spans, so both paths change the same state.
 */
#include "tavelo/risk/benchmark_ratios.hpp"

#include <cmath>

namespace tavelo {

// The batch of a two-series class: the default pair driver over its update,
// with the update inlined into the loop (its body is too large for the
// compiler to inline on its own).
#define TAVELO_RISK_PAIR_BATCH(Cls)                                                          \
    [[gnu::flatten]] void Cls::batch(std::span<const double> a, std::span<const double> b,                 \
                    std::span<double> out) {                                              \
        pair_batch(*this, a, b, out);                                                     \
    }

namespace {

// The lower bound is tested first, so a period of 0 or 1 gets the caller's own message and one
// above MAX_PERIOD gets the shared one.
Result<void> check_period_min(std::uint64_t period, std::uint64_t min, const char* message) {
    if (period < min) return fail(CoreError::invalid_period(message));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

}  // namespace

// The sums hold offsets from the references ku and kv, which are added back only to the means,
// since a shift leaves variance and covariance unchanged. With kv = 100 and benchmarks 101 and
// 103, sv is 4 and svv is 10, so the mean is 100 + 2 and the variance 10 / 2 - 4 = 1. Dividing by
// the capacity is right only for a full window, so callers test that first.
BenchmarkWindow::Moments BenchmarkWindow::moments() const {
    const double n = static_cast<double>(pairs.capacity());
    const double ma = sums.su / n;
    const double mb = sums.sv / n;
    double vb = sums.svv / n - mb * mb;
    // Rounding can leave the difference slightly negative, and the negated test catches NaN too.
    // Callers compare the variance with exactly 0.0, so both cases must end there.
    if (!(vb >= 0.0)) vb = 0.0;
    const double cov = sums.suv / n - mb * ma;
    return {sums.ku + ma, sums.kv + mb, vb, cov};
}

// ---------------------------------------------------------------- TreynorRatio

Result<TreynorRatio> TreynorRatio::create(std::uint64_t period, double risk_free) {
    if (auto r = check_period_min(period, 2, "treynor ratio needs period >= 2"); !r)
        return fail(r.error());
    return TreynorRatio(period, risk_free);
}

// Assets 2 and 4 with benchmarks 1 and 2 give variance 0.25, covariance 0.5 and beta 2. With a
// risk-free rate of 1 the answer is (3 - 1) / 2 = 1.
OptDouble TreynorRatio::update(double asset, double benchmark) {
    if (!finite(asset) || !finite(benchmark)) return std::nullopt;
    recentered_pair_push(w_.sums, w_.pairs, asset, benchmark);
    // The lost flag withholds the answer even when the window is full.
    if (!w_.pairs.full() || w_.sums.lost) return std::nullopt;
    const auto m = w_.moments();
    // A flat benchmark has no beta, and a beta of 0 cannot divide, so both cases answer 0.
    if (m.benchmark_var == 0.0) return 0.0;
    const double beta = m.cov / m.benchmark_var;
    if (beta == 0.0) return 0.0;
    return (m.asset_mean - risk_free_) / beta;
}

TAVELO_RISK_PAIR_BATCH(TreynorRatio)

// ---------------------------------------------------------------- Alpha

Result<Alpha> Alpha::create(std::uint64_t period, double risk_free) {
    if (auto r = check_period_min(period, 2, "alpha needs period >= 2"); !r)
        return fail(r.error());
    return Alpha(period, risk_free);
}

OptDouble Alpha::update(double asset, double benchmark) {
    if (!finite(asset) || !finite(benchmark)) return std::nullopt;
    recentered_pair_push(w_.sums, w_.pairs, asset, benchmark);
    if (!w_.pairs.full() || w_.sums.lost) return std::nullopt;
    const auto m = w_.moments();
    // This is the formula below with beta taken as 0, which avoids dividing by a zero variance.
    if (m.benchmark_var == 0.0) return m.asset_mean - risk_free_;
    const double beta = m.cov / m.benchmark_var;
    return m.asset_mean - ((m.benchmark_mean - risk_free_) * beta + risk_free_);
}

TAVELO_RISK_PAIR_BATCH(Alpha)

// ---------------------------------------------------------------- InformationRatio

Result<InformationRatio> InformationRatio::create(std::uint64_t period) {
    if (auto r = check_period_min(period, 2, "information ratio needs period >= 2"); !r)
        return fail(r.error());
    return InformationRatio(period);
}

OptDouble InformationRatio::update(double asset, double benchmark) {
    if (!finite(asset) || !finite(benchmark)) return std::nullopt;
    // Only the difference is stored, so the pair is one sample: differences 1 and 3 have mean 2
    // and sample variance 2, giving about 1.414.
    d_.push(asset - benchmark);
    if (!d_.ready()) return std::nullopt;
    const double n = static_cast<double>(d_.length());
    const double m = d_.sums.s1 / n;
    const double var = sample_variance(d_.sums, n);
    if (var == 0.0) return 0.0;
    // s1 sums offsets from the reference, so the reference must be added back to the mean, though
    // not to the variance.
    return (d_.sums.reference + m) / std::sqrt(var);
}

TAVELO_RISK_PAIR_BATCH(InformationRatio)

// ---------------------------------------------------------------- KRatio

Result<KRatio> KRatio::create(std::uint64_t period) {
    // The residual variance below divides by n - 2, which would be 0 for a period of 2.
    if (auto r = check_period_min(period, 3, "k-ratio needs period >= 3"); !r)
        return fail(r.error());
    return KRatio(period);
}

// Fits a least-squares line to the running total of the returns and divides its slope by the
// slope's standard error. Returns 1, 2, 3 give the curve 1, 3, 6, slope 2.5 and squared residuals
// of about 0.167, so the answer is about 8.66.
OptDouble KRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    const std::size_t len = window_.size();
    const double n = static_cast<double>(len);
    double run = 0.0, total = 0.0;
    std::size_t i = 0;
    const double step = window_[1];
    bool line = true;
    window_.for_each([&](double v) {
        run = run + v;
        // The oldest return only sets the height of the curve, so it is exempt: 5, 2, 2 gives 5,
        // 7, 9, which is still straight.
        line = line && (i == 0 || v == step);
        curve_[i++] = run;
        total = total + run;
    });
    // Equal returns after the oldest: the curve is a straight line, with no
    // residual to divide into (its rounded running totals would leave one).
    if (line) return 0.0;
    const double mean_e = total / n;
    // Time runs from 1 to n, hence this mean and the k + 1 in both loops.
    const double mean_t = (1.0 + n) * 0.5;
    double sxy = 0.0, sxx = 0.0;
    for (std::size_t k = 0; k < len; ++k) {
        const double dt = static_cast<double>(k + 1) - mean_t;
        sxy = sxy + dt * (curve_[k] - mean_e);
        sxx = sxx + dt * dt;
    }
    const double slope = sxy / sxx;
    const double intercept = mean_e - mean_t * slope;
    double sse = 0.0;
    for (std::size_t k = 0; k < len; ++k) {
        const double r = curve_[k] - (static_cast<double>(k + 1) * slope + intercept);
        sse = sse + r * r;
    }
    // A fit with no residual would divide by zero, so it answers 0 as the straight line does.
    if (sse <= 0.0) return 0.0;
    return slope / std::sqrt((sse / (n - 2.0)) / sxx);
}

TAVELO_RISK_SERIES_BATCH(KRatio)

#undef TAVELO_RISK_PAIR_BATCH

}  // namespace tavelo
