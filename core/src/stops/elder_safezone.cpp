/*
 * Trails the price at a multiple of the average amount by which recent bars broke the previous
 * bar's low or high. The first bar only serves as a reference; each later bar adds one downward
 * and one upward penetration to two rings that fill in step, so results begin on bar period + 1.
 * From then on the stop tightens with the trend and changes side when the close crosses it.
 */
#include "tavelo/stops/elder_safezone.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

// One penetration into its window and running sum.
void push_penetration(FixedRing<double>& ring, GuardedSum& sum, double x) {
    if (ring.full()) {
        // This removal relies on the ring holding no negative value, which update ensures by
        // clamping both penetrations at 0.
        sum.remove_nonnegative(ring.front());
        ring.pop_front();
    }
    ring.push_back(x);
    sum.add(x);
    sum.settle([&] { return ring_sum(ring); });
}

// The mean of the positive penetrations held, 0 when there is none.
double average_penetration(const GuardedSum& sum) {
    // Bars without a penetration do not dilute the mean: 2, 0, 4 average to 3, not 2. A window of
    // zeros returns here, before the division by a zero count.
    if (sum.nonzero == 0) return 0.0;
    return sum.sum / static_cast<double>(sum.nonzero);
}

}  // namespace

Result<ElderSafeZone> ElderSafeZone::create(std::uint64_t period, double coeff) {
    if (auto r = check_period(period); !r) return fail(r.error());
    if (!(std::isfinite(coeff) && coeff > 0.0)) return fail(CoreError::non_positive_multiplier());
    return ElderSafeZone(period, coeff);
}

std::optional<std::array<double, 2>> ElderSafeZone::update(const Candle& c) {
    const double h = c.high, l = c.low;
    if (!previous_) {
        previous_ = std::pair<double, double>{h, l};
        return std::nullopt;
    }
    // Both sides can be positive on one bar: after a bar of 10/8, a bar of 11/7 gives 1 down and 1
    // up. A bar inside the previous one pushes two zeros, which still fill the window.
    const double down = std::max(previous_->second - l, 0.0);
    const double up = std::max(h - previous_->first, 0.0);
    previous_ = std::pair<double, double>{h, l};
    push_penetration(down_, down_sum_, down);
    push_penetration(up_, up_sum_, up);
    if (!down_.full()) return std::nullopt;

    const double avg_down = average_penetration(down_sum_);
    const double avg_up = average_penetration(up_sum_);
    if (trend_ == 0.0) {
        trend_ = 1.0;
        stop_ = l - avg_down * coeff_;
    } else if (trend_ > 0.0) {
        stop_ = std::max(stop_, l - avg_down * coeff_);
        // With a stop of 95, a low of 93, an average of 1 and a coefficient of 2, the candidate 91
        // leaves the stop at 95. A close of 94 then turns the trend, and a high of 96 with an
        // upward average of 0.5 sets the stop to 97.
        if (stop_ > c.close) {
            trend_ = -1.0;
            stop_ = h + avg_up * coeff_;
        }
    } else {
        stop_ = std::min(stop_, h + avg_up * coeff_);
        if (c.close > stop_) {
            trend_ = 1.0;
            stop_ = l - avg_down * coeff_;
        }
    }
    last_ = std::array<double, 2>{stop_, trend_};
    return last_;
}

Result<void> ElderSafeZone::batch(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

void ElderSafeZone::reset() {
    previous_.reset();
    last_.reset();
    down_.clear();
    up_.clear();
    down_sum_.reset();
    up_sum_.reset();
    // A zero trend makes the next full window set stop_ afresh instead of ratcheting from an old
    // level.
    trend_ = 0.0;
    stop_ = 0.0;
}

}  // namespace tavelo
