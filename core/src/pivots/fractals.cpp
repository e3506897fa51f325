/*
 * Detects bars that stand out from all their neighbours in a sliding window. One indicator reports
 * such highs and lows directly; the other remembers the latest of each and signals when the close
 * crosses one. Both judge a bar only after later bars have filled the window, so a pivot is known
 * with a delay.
 */
#include "tavelo/pivots/fractals.hpp"

#include "tavelo/blocks/column_rows.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

std::optional<WilliamsFractals::Answer> WilliamsFractals::step(double high, double low) {
    if (bars_.full()) bars_.pop_front();
    bars_.push_back({high, low});
    if (!bars_.full()) return std::nullopt;
    const auto [ch, cl] = bars_[2];
    bool up = true, down = true;
    for (std::size_t i = 0; i < WINDOW; ++i) {
        if (i == 2) continue;
        if (!(ch > bars_[i].first)) up = false;
        if (!(cl < bars_[i].second)) down = false;
    }
    // The two sides are independent: a bar can be both a high and a low fractal, or neither. An
    // answer with both sides empty differs from no answer, which means that the window is still
    // filling.
    return Answer{up ? OptDouble(ch) : std::nullopt,
                  down ? OptDouble(cl) : std::nullopt};
}

Result<void> WilliamsFractals::batch(std::span<const double> high, std::span<const double> low,
                                     std::span<double> out) {
    return hl_batch_rows<2>(
        [&](double h, double l) -> std::optional<std::array<double, 2>> {
            const std::optional<Answer> a = step(h, l);
            if (!a) return std::nullopt;
            const auto& [up, down] = *a;
            return std::array<double, 2>{up ? *up : MISSING, down ? *down : MISSING};
        },
        high, low, out);
}

Result<PivotReversal> PivotReversal::create(std::uint64_t left, std::uint64_t right) {
    if (left == 0 || right == 0) return fail(CoreError::period_zero());
    // The window is allocated whole: its length obeys the bound of every window,
    // tested on each side first so that the sum cannot wrap.
    if (left > MAX_PERIOD || right > MAX_PERIOD || left + right + 1 > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return PivotReversal(left, right);
}

// Confirms pivots at the centre, then tests the close for a cross. With left 3 and right 2, index
// 3 is judged two bars after it occurred.
OptDouble PivotReversal::update(const Candle& c) {
    if (window_.full()) window_.pop_front();
    window_.push_back(c);
    if (!window_.full()) {
        prev_close_ = c.close;
        return std::nullopt;
    }
    const std::size_t centre = static_cast<std::size_t>(left_);
    const Candle& mid = window_[centre];
    bool is_high = true, is_low = true;
    for (std::size_t i = 0; i < window_.size(); ++i) {
        if (i == centre) continue;
        if (!(mid.high > window_[i].high)) is_high = false;
        if (!(mid.low < window_[i].low)) is_low = false;
    }
    // Stored before the signal test, so a pivot confirmed on this bar can be crossed at once. Each
    // stays until a newer one replaces it.
    if (is_high) pivot_high_ = mid.high;
    if (is_low) pivot_low_ = mid.low;
    double signal = 0.0;
    // The previous close always exists here: the window holds at least 3 bars.
    const double prev = *prev_close_;
    // Only the bar that crosses signals: with a pivot high of 50, closes 49.5 then 50.5 give 1,
    // and a further 51 gives 0. The two conditions cannot hold together, so their order does not
    // matter.
    if (pivot_high_ && prev <= *pivot_high_ && *pivot_high_ < c.close) signal = 1.0;
    if (pivot_low_ && c.close < *pivot_low_ && *pivot_low_ <= prev) signal = -1.0;
    prev_close_ = c.close;
    last_ = signal;
    return signal;
}

Result<void> PivotReversal::batch(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

void PivotReversal::reset() {
    window_.clear();
    pivot_high_.reset();
    pivot_low_.reset();
    prev_close_.reset();
    last_.reset();
}

}  // namespace tavelo
