/*
 * Derives bar-by-bar levels from the last `period` highs and lows: either the window's extremes,
 * or one of its two averages chosen by the close. Highs and lows sit in paired rings that are
 * pushed and popped together, so the fullness of one ring stands for both, and nothing is returned
 * until they fill.
 */
#include "tavelo/stops/channel_stops.hpp"

#include <limits>

#include "tavelo/blocks/column_rows.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<DonchianStop> DonchianStop::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return DonchianStop(period);
}

// The current bar enters the window before the scan, so its own high and low count. With period 3,
// highs 5, 7, 6 and lows 4, 5, 3 give {3, 7}, the low level first.
std::optional<std::array<double, 2>> DonchianStop::step(double high, double low) {
    if (highs_.full()) {
        highs_.pop_front();
        lows_.pop_front();
    }
    highs_.push_back(high);
    lows_.push_back(low);
    if (!highs_.full()) return std::nullopt;
    double lo = std::numeric_limits<double>::infinity();
    double hi = -std::numeric_limits<double>::infinity();
    lows_.for_each([&](double v) {
        if (v < lo) lo = v;
    });
    highs_.for_each([&](double v) {
        if (v > hi) hi = v;
    });
    return std::array<double, 2>{lo, hi};
}

Result<void> DonchianStop::batch(std::span<const double> high, std::span<const double> low,
                                 std::span<double> out) {
    return hl_batch_rows<2>([&](double h, double l) { return step(h, l); }, high, low, out);
}

Result<HiLoActivator> HiLoActivator::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return HiLoActivator(period);
}

OptDouble HiLoActivator::update(const Candle& c) {
    if (highs_.full()) {
        // The sums must give up the oldest values while these are still at the front of the rings,
        // so the pops come after.
        high_sum_.remove(highs_.front());
        low_sum_.remove(lows_.front());
        highs_.pop_front();
        lows_.pop_front();
    }
    highs_.push_back(c.high);
    lows_.push_back(c.low);
    high_sum_.add(c.high);
    low_sum_.add(c.low);
    // Exact re-summation once every `period` bars keeps rounding from gathering.
    if (++since_resum_ == period_) {
        high_sum_.sum = ring_sum(highs_);
        low_sum_.sum = ring_sum(lows_);
        since_resum_ = 0;
    }
    high_sum_.settle([&] { return ring_sum(highs_); });
    low_sum_.settle([&] { return ring_sum(lows_); });
    if (!highs_.full()) return std::nullopt;

    const double n = static_cast<double>(period_);
    const double avg_high = high_sum_.sum / n;
    const double avg_low = low_sum_.sum / n;
    OptDouble out;
    // The close is judged against the averages stored on the bar before, which do not contain it.
    // The first full window therefore only fills previous_, and the first value comes on bar
    // period + 1.
    if (previous_) {
        const auto [ph, pl] = *previous_;
        if (c.close > ph) {
            up_ = true;
        } else if (c.close < pl) {
            up_ = false;
        }
        // A close between the two averages leaves the side as it was. With stored averages 12 and
        // 10, a close of 13 turns up and gives 10, and a close of 11 would then keep the up side.
        out = up_ ? pl : ph;
        ready_ = true;
    }
    previous_ = std::pair<double, double>{avg_high, avg_low};
    return out;
}

Result<void> HiLoActivator::batch(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

void HiLoActivator::reset() {
    previous_.reset();
    highs_.clear();
    lows_.clear();
    high_sum_.reset();
    low_sum_.reset();
    since_resum_ = 0;
    up_ = true;
    ready_ = false;
}

}  // namespace tavelo
