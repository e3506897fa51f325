/*
 * Estimates tail losses and tail shape from a rolling window of returns kept both in arrival order
 * and sorted. An update pushes the value, waits for a full window, then reads the low end of the
 * sorted values, or a low and a high quantile. ValueAtRisk and ConditionalValueAtRisk report
 * losses as positive numbers with a floor of 0. CommonSenseRatio may let the sorted order fall
 * behind while it is not needed, and must resync it before asking for a quantile.
 */
#include "tavelo/risk/tail_risk.hpp"

#include <cmath>

namespace tavelo {

namespace {

Result<void> check_tail_period(std::uint64_t period, const char* message) {
    if (period < 2) return fail(CoreError::invalid_period(message));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

Result<void> check_confidence(double c) {
    // Written as a negated range so that NaN, for which both comparisons are false, is rejected
    // too.
    if (!(c > 0.0 && c < 1.0))
        return fail(CoreError::invalid_parameter("confidence must lie strictly between 0 and 1"));
    return {};
}

// A non-negative float below the window length as an index (floor or ceil of
// (n - 1) * p with p in (0, 1], so never above n - 1).
std::size_t as_index(double v) { return static_cast<std::size_t>(v); }

}  // namespace

// ---------------------------------------------------------------- ValueAtRisk

Result<ValueAtRisk> ValueAtRisk::create(std::uint64_t period, double confidence) {
    if (auto r = check_tail_period(period, "value-at-risk needs period >= 2"); !r)
        return fail(r.error());
    if (auto r = check_confidence(confidence); !r) return fail(r.error());
    return ValueAtRisk(period, confidence);
}

// Takes the quantile at 1 - confidence, interpolating between neighbours. For sorted returns -4,
// -2, 0, 1, 3 and confidence 0.95 the rank is 4 * 0.05 = 0.2, so the quantile is -4 + 2 * 0.2 =
// -3.6 and the loss 3.6.
OptDouble ValueAtRisk::update(double x) {
    if (!finite(x)) return std::nullopt;
    sorted_window_push(window_, x);
    if (!sorted_window_is_full(window_)) return std::nullopt;
    const auto s = sorted_window_sorted(window_);
    const double p = 1.0 - confidence_;
    const double f = static_cast<double>(s.size() - 1) * p;
    const std::size_t lo = as_index(std::floor(f));
    const std::size_t hi = as_index(std::ceil(f));
    double q;
    // A whole-number rank needs no interpolation, since it falls on one sorted value.
    if (lo == hi) {
        q = s[lo];
    } else {
        q = (s[hi] - s[lo]) * (f - static_cast<double>(lo)) + s[lo];
    }
    const double loss = -q;
    // A positive quantile means a gain even in the tail, which is reported as 0 and not as a
    // negative loss.
    return loss > 0.0 ? loss : 0.0;
}

TAVELO_RISK_SERIES_BATCH(ValueAtRisk)

// ------------------------------------------------------ ConditionalValueAtRisk

Result<ConditionalValueAtRisk> ConditionalValueAtRisk::create(std::uint64_t period,
                                                              double confidence) {
    if (auto r = check_tail_period(period, "conditional value-at-risk needs period >= 2"); !r)
        return fail(r.error());
    if (auto r = check_confidence(confidence); !r) return fail(r.error());
    return ConditionalValueAtRisk(period, confidence);
}

// Averages the m worst returns and flips the sign. With confidence 0.5 and sorted returns -4, -2,
// 0, 1, 3, m is floor(2.5) = 2 and the answer is 3.
OptDouble ConditionalValueAtRisk::update(double x) {
    if (!finite(x)) return std::nullopt;
    sorted_window_push(window_, x);
    if (!sorted_window_is_full(window_)) return std::nullopt;
    const auto s = sorted_window_sorted(window_);
    std::size_t m = as_index(std::floor(static_cast<double>(s.size()) * (1.0 - confidence_)));
    // A small window can round down to no values: 5 * 0.05 = 0.25 gives 0. Using the single worst
    // return then avoids dividing by zero.
    if (m < 1) m = 1;
    if (m > s.size()) m = s.size();
    double sum = 0.0;
    for (std::size_t i = 0; i < m; ++i) sum = sum + s[i];
    const double mean = (-sum) / static_cast<double>(m);
    return mean > 0.0 ? mean : 0.0;
}

TAVELO_RISK_SERIES_BATCH(ConditionalValueAtRisk)

// ---------------------------------------------------------------- TailRatio

Result<TailRatio> TailRatio::create(std::uint64_t period) {
    if (auto r = check_tail_period(period, "tail ratio needs period >= 2"); !r)
        return fail(r.error());
    return TailRatio(period);
}

// Compares the size of the two tails: an upper quantile of 3 and a lower one of -2 give 1.5.
OptDouble TailRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    sorted_window_push(window_, x);
    if (!sorted_window_is_full(window_)) return std::nullopt;
    const double upper = sorted_window_quantile(window_, 0.95);
    const double lower = sorted_window_quantile(window_, 0.05);
    // A lower quantile of exactly 0 cannot divide, so the answer is 0.
    if (lower != 0.0) return upper / std::fabs(lower);
    return 0.0;
}

TAVELO_RISK_SERIES_BATCH(TailRatio)

// ---------------------------------------------------------------- CommonSenseRatio

Result<CommonSenseRatio> CommonSenseRatio::create(std::uint64_t period) {
    if (auto r = check_tail_period(period, "common sense ratio needs period >= 2"); !r)
        return fail(r.error());
    return CommonSenseRatio(period);
}

// Multiplies the tail ratio by gains over losses: quantiles 3 and -2 with gains 4 and losses 6
// give 1.5 * 0.667, about 1.
OptDouble CommonSenseRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    // Once the sorted order has missed a value it cannot simply be pushed to, so later values go
    // to the arrival order alone until a resync.
    if (sorted_in_sync_) sorted_window_push(window_, x);
    else sorted_window_push_arrival(window_, x);
    if (!sorted_window_is_full(window_)) return std::nullopt;
    double gains = 0.0, losses = 0.0;
    // Scans arrival order, which is current in both modes, so the totals do not depend on the
    // sorted values.
    window_.arrival.for_each([&](double v) {
        gains = gains + (v > 0.0 ? v : 0.0);
        losses = losses + (-v > 0.0 ? -v : 0.0);
    });
    // Without losses the answer is 0 and no quantile is read. Clearing the flag lets the next
    // pushes skip the sorting work for as long as this lasts.
    if (!(losses > 0.0)) {
        sorted_in_sync_ = false;
        return 0.0;
    }
    // The first window with a loss brings the sorted order up to date. This has to happen before
    // the quantiles below, which would otherwise miss the values pushed meanwhile.
    if (!sorted_in_sync_) {
        sorted_window_resync(window_);
        sorted_in_sync_ = true;
    }
    const double lower = sorted_window_quantile(window_, 0.05);
    if (lower == 0.0) return 0.0;
    const double upper = sorted_window_quantile(window_, 0.95);
    return (upper / std::fabs(lower)) * (gains / losses);
}

TAVELO_RISK_SERIES_BATCH(CommonSenseRatio)

}  // namespace tavelo
