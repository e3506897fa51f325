/*
 * Computes three bar-based oscillators as ratios of two windowed sums. Every bar that yields a
 * term adds one entry to a numerator window and one to its companion window, and a value appears
 * once they are full. The sums are taken afresh from the windows on each bar, so no rounding error
 * builds up in a running total. A zero denominator gets a fixed neutral answer instead of a
 * division.
 */
#include "tavelo/demark/td_oscillators.hpp"

#include <cmath>

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/hl_batch.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

// A window re-added oldest first; a window of zero terms sums to exactly +0.0.
double window_sum(const FixedRing<double>& w) { return 0.0 + ring_sum(w); }

// Drops the oldest entry of both windows when full, then appends one to each.
void push_pair(FixedRing<double>& a, FixedRing<double>& b, double x, double y) {
    // Only a is tested, so both windows need the same capacity and must be filled and cleared
    // together; otherwise their entries would no longer belong to the same bars.
    if (a.full()) {
        a.pop_front();
        b.pop_front();
    }
    a.push_back(x);
    b.push_back(y);
}

// num x 100 / den, multiplied first; where that product alone overflows (the
// quotient being representable), the quotient is scaled instead.
double percent_of(double num, double den) {
    const double scaled = num * 100.0;
    // For num = 1e307 and den = 2e307 the product overflows to infinity, while 0.5 * 100 gives the
    // right 50.
    if (!std::isfinite(scaled) && std::isfinite(num)) return (num / den) * 100.0;
    return scaled / den;
}

}  // namespace

// ---- TDPressure

Result<TdPressure> TdPressure::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return TdPressure(period);
}

OptDouble TdPressure::update(const Candle& c) {
    const double range = c.high - c.low;
    double pressure = 0.0;
    // A bar with no range keeps pressure 0 but still enters its volume below, which pulls the
    // result towards 0.
    if (range > 0.0) {
        // A range too wide for a float64 is measured in halves.
        const double position = std::isfinite(range)
                                    ? (c.close - c.open) / range
                                    : (c.close * 0.5 - c.open * 0.5) / (c.high * 0.5 - c.low * 0.5);
        // Open 10, high 13, low 9, close 12 gives (12 - 10) / 4 = 0.5, so a volume of 100
        // contributes 50. Averaged with a zero-range bar of equal volume, the result is 25
        // percent.
        pressure = position * c.volume;
    }
    push_pair(pressure_, volume_, pressure, c.volume);
    if (!pressure_.full()) return std::nullopt;
    const double n = static_cast<double>(period_);
    const double mean_pressure = window_sum(pressure_) / n;
    const double mean_volume = window_sum(volume_) / n;
    value_ = (mean_volume == 0.0) ? 0.0 : percent_of(mean_pressure, mean_volume);
    return value_;
}

Result<void> TdPressure::batch(std::span<const double> open, std::span<const double> high,
                               std::span<const double> low, std::span<const double> close,
                               std::span<const double> volume, std::span<double> out) {
    return ohlcv_batch_of(*this, open, high, low, close, volume, out);
}

void TdPressure::reset() {
    pressure_.clear();
    volume_.clear();
    value_.reset();
}

// ---- TDDeMarker

Result<TdDeMarker> TdDeMarker::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return TdDeMarker(period);
}

OptDouble TdDeMarker::step(double high, double low) {
    // The first bar has nothing to be compared with and only supplies the previous prices.
    // prev_low_ has no empty state of its own; it is meaningful only while prev_high_ is set.
    if (!prev_high_) {
        prev_high_ = high;
        prev_low_ = low;
        return std::nullopt;
    }
    const double rise = high - *prev_high_;
    const double fall = prev_low_ - low;
    // Only higher highs and lower lows count; moves the other way enter as 0. Highs 10 to 12 and
    // lows 8 to 7 give up 2 and down 1, and that bar alone would read 2 / 3.
    const double up = rise > 0.0 ? rise : 0.0;
    const double down = fall > 0.0 ? fall : 0.0;
    prev_high_ = high;
    prev_low_ = low;
    push_pair(up_, down_, up, down);
    if (!up_.full()) return std::nullopt;
    const double n = static_cast<double>(period_);
    const double mean_up = window_sum(up_) / n;
    const double mean_down = window_sum(down_) / n;
    const double denominator = mean_down + mean_up;
    // With no movement on either side the answer is 0.5, the middle of the 0 to 1 scale.
    value_ = (denominator == 0.0) ? 0.5 : mean_up / denominator;
    return value_;
}

Result<void> TdDeMarker::batch(std::span<const double> high, std::span<const double> low,
                               std::span<double> out) {
    return hl_column_batch([&](double h, double l) { return step(h, l); }, high, low, out);
}

void TdDeMarker::reset() {
    prev_high_.reset();
    prev_low_ = 0.0;
    up_.clear();
    down_.clear();
    value_.reset();
}

// ---- TDREI

Result<TdRei> TdRei::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return TdRei(period);
}

OptDouble TdRei::update(const Candle& c) {
    // Dropping the oldest of nine bars leaves the eight before this one, which the fixed indexes
    // below rely on. The first term therefore comes from the ninth bar.
    if (bars_.full()) bars_.pop_front();
    if (bars_.size() < 8) {
        bars_.push_back(c);
        return std::nullopt;
    }
    // bars_[8 - k] is the bar k bars before this one.
    const Candle& b2 = bars_[6];
    const Candle& b5 = bars_[3];
    const Candle& b6 = bars_[2];
    const double c7 = bars_[1].close;
    const double c8 = bars_[0].close;
    const double h = c.high;
    const double l = c.low;
    // The bar must overlap the price area of the bars five and six back: its high reaches one of
    // their lows, and its low is no higher than one of their highs.
    const bool near = (h >= b5.low || h >= b6.low) && (b5.high >= l || b6.high >= l);
    const bool far = (b2.high >= c7 || b2.high >= c8) && (c7 >= b2.low || c8 >= b2.low);
    const double expansion = (h - b2.high) + (l - b2.low);
    const double size = std::fabs(h - b2.high) + std::fabs(l - b2.low);
    // When neither condition holds, the numerator gets 0 but the size still counts, damping the
    // ratio. Changes of +3 in the high and -1 in the low give expansion 2 and size 4, or 50
    // percent.
    push_pair(rei_, range_, (near || far) ? expansion : 0.0, size);
    // Stored only after the comparisons, since adding it earlier would break the count of bars
    // back.
    bars_.push_back(c);
    if (!rei_.full()) return std::nullopt;
    const double sizes = window_sum(range_);
    double ratio = 0.0;
    if (sizes != 0.0) {
        ratio = percent_of(window_sum(rei_), sizes);
        // No expansion exceeds its size, so the limits only trim what rounding adds beyond 100.
        if (ratio < -100.0) ratio = -100.0;
        if (ratio > 100.0) ratio = 100.0;
    }
    value_ = ratio;
    return value_;
}

Result<void> TdRei::batch(std::span<const double> high, std::span<const double> low,
                          std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

void TdRei::reset() {
    bars_.clear();
    rei_.clear();
    range_.clear();
    value_.reset();
}

}  // namespace tavelo
