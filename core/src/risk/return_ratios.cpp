/*
 * Computes rolling performance ratios of one return series against a fixed rate or threshold.
 * SharpeRatio and M2Measure divide by the deviation of the whole window, through mean_variance.
 * SortinoRatio, UpsidePotentialRatio and OmegaRatio split the values at the threshold and weigh
 * one side against the other or against the mean. Every update drops non-finite input before
 * touching state and answers nullopt until the window is full. Some sums run from call to call
 * while others are rescanned, so an evicted value must be taken out of the running ones.
 */
#include "tavelo/risk/return_ratios.hpp"

#include <cmath>

namespace tavelo {

namespace {

// "<class> needs period >= 2", then MAX_PERIOD.
Result<void> check_period_min2(std::uint64_t period, const char* message) {
    if (period < 2) return fail(CoreError::invalid_period(message));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

// The sample variance of a full window and its mean K + S1 / n.
struct MeanVariance {
    double mean;
    double variance;
};

// The sums are offsets from a reference, which is added back to the mean only, as a shift does not
// change the variance. Both callers check ready() first.
MeanVariance mean_variance(const SampleDeviation& d) {
    const double n = static_cast<double>(d.length());
    const double m = d.sums.s1 / n;
    return {d.sums.reference + m, sample_variance(d.sums, n)};
}

}  // namespace

// ---------------------------------------------------------------- SharpeRatio

Result<SharpeRatio> SharpeRatio::create(std::uint64_t period, double risk_free) {
    if (auto r = check_period_min2(period, "sharpe ratio needs period >= 2"); !r)
        return fail(r.error());
    return SharpeRatio(period, risk_free);
}

// Returns 1 and 3 have mean 2 and sample variance 2, so with a risk-free rate of 1 the answer is 1
// / 1.414, about 0.707.
OptDouble SharpeRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    d_.push(x);
    if (!d_.ready()) return std::nullopt;
    const MeanVariance mv = mean_variance(d_);
    // Equal returns leave no deviation to divide by, so the answer is 0 whatever the mean.
    if (mv.variance == 0.0) return 0.0;
    return (mv.mean - risk_free_) / std::sqrt(mv.variance);
}

TAVELO_RISK_SERIES_BATCH(SharpeRatio)

// ---------------------------------------------------------------- M2Measure

Result<M2Measure> M2Measure::create(std::uint64_t period, double risk_free,
                                    double benchmark_stddev) {
    if (auto r = check_period_min2(period, "m2 measure needs period >= 2"); !r)
        return fail(r.error());
    // A standard deviation of 0 is accepted, and every window with some variance then answers
    // risk_free_.
    if (!finite(risk_free) || !finite(benchmark_stddev) || benchmark_stddev < 0.0)
        return fail(CoreError::invalid_parameter(
            "risk_free must be finite and benchmark_stddev finite and non-negative"));
    return M2Measure(period, risk_free, benchmark_stddev);
}

OptDouble M2Measure::update(double x) {
    if (!finite(x)) return std::nullopt;
    d_.push(x);
    if (!d_.ready()) return std::nullopt;
    const MeanVariance mv = mean_variance(d_);
    if (mv.variance == 0.0) return 0.0;
    // This is the Sharpe ratio scaled to the benchmark's deviation and moved back by the risk-free
    // rate: 0.707 with a deviation of 4 and a rate of 1 gives about 3.83.
    return ((mv.mean - risk_free_) / std::sqrt(mv.variance)) * benchmark_stddev_ + risk_free_;
}

TAVELO_RISK_SERIES_BATCH(M2Measure)

// ---------------------------------------------------------------- SortinoRatio

Result<SortinoRatio> SortinoRatio::create(std::uint64_t period, double mar) {
    if (auto r = check_period_min2(period, "sortino ratio needs period >= 2"); !r)
        return fail(r.error());
    return SortinoRatio(period, mar);
}

// With mar 1, the values 0 and 4 have mean 2 and one shortfall of 1. The mean squared shortfall is
// 1 / 2, so the answer is 1 / 0.707, about 1.414.
OptDouble SortinoRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    double left = 0.0;
    const bool evicts = window_.full();
    if (evicts) {
        // Saved before the pop, since the running sum has to be told which value left.
        left = window_.front();
        window_.pop_front();
    }
    window_.push_back(x);
    sum_.push(window_, evicts ? &left : nullptr, x, false);
    if (!window_.full()) return std::nullopt;
    const double n = static_cast<double>(window_.capacity());
    const double mean = sum_.value() / n;
    double down = 0.0;
    window_.for_each([&](double v) {
        const double d = v - mar_;
        // Values at or above mar_ add nothing here but still count in n, so they lower the
        // downside deviation.
        if (d < 0.0) down = down + d * d;
    });
    const double q = down / n;
    if (q == 0.0) return 0.0;
    return (mean - mar_) / std::sqrt(q);
}

TAVELO_RISK_SERIES_BATCH(SortinoRatio)

// ------------------------------------------------------- UpsidePotentialRatio

Result<UpsidePotentialRatio> UpsidePotentialRatio::create(std::uint64_t period, double mar) {
    if (auto r = check_period_min2(period, "upside potential ratio needs period >= 2"); !r)
        return fail(r.error());
    // An infinite mar would make one of the two terms infinite for every finite x, and a NaN would
    // make both terms 0.
    if (!finite(mar)) return fail(CoreError::invalid_parameter("mar must be finite"));
    return UpsidePotentialRatio(period, mar);
}

double UpsidePotentialRatio::upside_term(double x) const {
    const double d = x - mar_;
    return d > 0.0 ? d : 0.0;
}

// Squares the shortfall below mar_, so the result is not negative, which remove_nonnegative and
// the square root in update rely on.
double UpsidePotentialRatio::downside_term(double x) const {
    const double d = x - mar_;
    const double m = d < 0.0 ? d : 0.0;
    return m * m;
}

// Keeps two running sums in step with the window. With mar 1, the values 0 and 4 give an upside
// mean of 1.5 and a downside mean square of 0.5, so the answer is about 2.12.
OptDouble UpsidePotentialRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) {
        const double y = window_.front();
        window_.pop_front();
        // The terms are recomputed from the evicted value by the same functions that produced them
        // on entry, so what is removed matches what was added.
        upside_.remove_nonnegative(upside_term(y));
        downside_.remove_nonnegative(downside_term(y));
    }
    upside_.add(upside_term(x));
    downside_.add(downside_term(x));
    window_.push_back(x);
    // Taken once, before either settle, so both sums get the same decision. The push has to come
    // first, because a rebuild rescans the window and must find x in it.
    const bool rebuild = GuardedSum::any_due(upside_, downside_);  // one ratio: together
    upside_.settle(
        [&] {
            double s = 0.0;
            window_.for_each([&](double v) { s = s + upside_term(v); });
            return s;
        },
        rebuild);
    downside_.settle(
        [&] {
            double s = 0.0;
            window_.for_each([&](double v) { s = s + downside_term(v); });
            return s;
        },
        rebuild);
    if (!window_.full()) return std::nullopt;
    const double n = static_cast<double>(window_.capacity());
    const double q = downside_.sum / n;
    if (q > 0.0) return (upside_.sum / n) / std::sqrt(q);
    return 0.0;
}

TAVELO_RISK_SERIES_BATCH(UpsidePotentialRatio)

// ---------------------------------------------------------------- OmegaRatio

Result<OmegaRatio> OmegaRatio::create(std::uint64_t period, double threshold) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return OmegaRatio(period, threshold);
}

// With a threshold of 1, the values 0 and 4 give losses 1 and gains 3, so the answer is 3.
OptDouble OmegaRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    double gains = 0.0, losses = 0.0;
    window_.for_each([&](double v) {
        const double d = v - threshold_;
        if (d >= 0.0) gains = gains + d;
        // The difference is negative here, so subtracting it keeps losses as a positive total.
        if (d < 0.0) losses = losses - d;
    });
    if (losses != 0.0) return gains / losses;
    // Gains without losses answer infinity. If every value equals the threshold both totals are 0,
    // and the ratio is taken as 1.
    return gains != 0.0 ? std::numeric_limits<double>::infinity() : 1.0;
}

TAVELO_RISK_SERIES_BATCH(OmegaRatio)

}  // namespace tavelo
