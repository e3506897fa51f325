#include "tavelo/stops/kase_devstop.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

// The stop ratchets towards the candidate level and, like the candidate, a NaN
// stop is passed over: a stop made NaN by ranges too large for their deviation
// takes the first finite level once those ranges have left the window, instead
// of staying NaN (no comparison with the close could ever flip it).
double ratchet_up(double stop, double candidate) {
    return std::isnan(stop) ? candidate : std::max(stop, candidate);
}

double ratchet_down(double stop, double candidate) {
    return std::isnan(stop) ? candidate : std::min(stop, candidate);
}

}  // namespace

Result<KaseDevStop> KaseDevStop::create(std::uint64_t period, double dev) {
    if (period < 2) return fail(CoreError::invalid_period("Kase DevStop period must be >= 2"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    if (!(std::isfinite(dev) && dev > 0.0)) return fail(CoreError::non_positive_multiplier());
    return KaseDevStop(period, dev);
}

std::optional<std::array<double, 2>> KaseDevStop::update(const Candle& c) {
    const double h = c.high, l = c.low;
    if (!previous_) {
        previous_ = std::pair<double, double>{h, l};
        return std::nullopt;
    }
    const double r = std::max(h, previous_->first) - std::min(l, previous_->second);
    previous_ = std::pair<double, double>{h, l};
    recentered_push<2>(sums_, ranges_, r);
    if (!ranges_.full()) return std::nullopt;

    const double n = static_cast<double>(period_);
    const double m = sums_.s1 / n;
    const double mean = sums_.reference + m;
    const double m2 = m * m;
    const double variance = std::fma(n, -m2, sums_.s2) / (n - 1.0);
    const double sd = std::sqrt(std::max(variance, 0.0));
    const double offset = mean + dev_ * sd;

    if (trend_ == 0.0) {
        trend_ = 1.0;
        extreme_ = h;
        stop_ = h - offset;
    } else if (trend_ > 0.0) {
        extreme_ = std::max(extreme_, h);
        stop_ = ratchet_up(stop_, extreme_ - offset);
        if (stop_ > c.close) {
            trend_ = -1.0;
            extreme_ = l;
            stop_ = offset + l;
        }
    } else {
        extreme_ = std::min(extreme_, l);
        stop_ = ratchet_down(stop_, extreme_ + offset);
        if (c.close > stop_) {
            trend_ = 1.0;
            extreme_ = h;
            stop_ = h - offset;
        }
    }
    last_ = std::array<double, 2>{stop_, trend_};
    return last_;
}

Result<void> KaseDevStop::batch(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

void KaseDevStop::reset() {
    previous_.reset();
    last_.reset();
    ranges_.clear();
    sums_.reset();
    trend_ = 0.0;
    extreme_ = 0.0;
    stop_ = 0.0;
}

}  // namespace tavelo
