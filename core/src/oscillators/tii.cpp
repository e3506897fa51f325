#include "tavelo/oscillators/tii.hpp"

namespace tavelo {

Result<Tii> Tii::create(std::uint64_t sma_period, std::uint64_t dev_period) {
    if (sma_period == 0 || dev_period == 0) return fail(CoreError::period_zero());
    if (sma_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    // The deviation ring is allocated whole here, so it obeys the window bound too.
    if (dev_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Tii(sma_period, dev_period);
}

OptDouble Tii::update(double x) {
    if (!finite(x)) return std::nullopt;
    run_.push(x);
    const OptDouble avg = sma_update(sma_, x);
    if (!avg) return std::nullopt;
    if (deviations_.full()) {
        const double e = deviations_.front();
        deviations_.pop_front();
        // Watched, not tested against each sum alone: a price at its average
        // deviates by rounding noise only, so these sums shrink far below a
        // leaving deviation in ordinary data (and the value is clamped to
        // 0..100 whatever they hold); what a leaving deviation is weighed
        // against is the magnitude of both sums, the ratio's scale.
        if (e > 0.0) {
            pos_sum_.remove_watched(e);
        } else if (e < 0.0) {
            neg_sum_.remove_watched(-e);
        }
    }
    // A price whose average window holds only that price is its own average:
    // it deviates by exactly 0, not by the unit in the last place that the
    // running sum over the window can leave. A flat stretch that fills every
    // deviation's window thus holds no deviation and answers 50.
    const double d = x - (run_.covers(sma_period_) ? x : *avg);
    deviations_.push_back(d);
    if (d > 0.0) {
        pos_sum_.add(d);
    } else if (d < 0.0) {
        neg_sum_.add(-d);
    }
    const bool rebuild = GuardedSum::any_due(pos_sum_, neg_sum_);  // one ratio: together
    pos_sum_.settle(
        [&] {
            double s = 0.0;
            deviations_.for_each([&](double v) {
                if (v > 0.0) s = s + v;
            });
            return s;
        },
        rebuild);
    neg_sum_.settle(
        [&] {
            double s = 0.0;
            deviations_.for_each([&](double v) {
                if (v < 0.0) s = s - v;
            });
            return s;
        },
        rebuild);
    if (!deviations_.full()) return std::nullopt;
    const double total = neg_sum_.sum + pos_sum_.sum;
    double v;
    if (total <= 0.0) {
        v = 50.0;
    } else {
        v = pos_sum_.sum * 100.0 / total;
        if (v < 0.0) v = 0.0;
        if (v > 100.0) v = 100.0;
    }
    value_ = v;
    return v;
}

void Tii::reset() {
    value_.reset();
    deviations_.clear();
    sma_.reset();
    pos_sum_.reset();
    neg_sum_.reset();
    run_.reset();
}

void Tii::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
