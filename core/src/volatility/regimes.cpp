/*
 * Derives volatility readings from price series: a label for where the latest volatility sits
 * among recent ones, a five-value summary of them, the deviation of volatility itself, and a true
 * range against its smoothed average. The first three put two rolling windows in series, returns
 * first and their deviations second, and give no new answer until both are full. The last keeps a
 * recursive average seeded from a plain mean. All of them carry state between calls, so input must
 * come in time order, and reset starts the warm-up again.
 */
#include "tavelo/volatility/regimes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

// ----------------------------------------------------------------- RegimeLabel

Result<RegimeLabel> RegimeLabel::create(std::uint64_t vol_period, std::uint64_t lookback) {
    if (vol_period < 2) return fail(CoreError::invalid_period("regime label needs vol_period >= 2"));
    if (vol_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    if (lookback < 2) return fail(CoreError::invalid_period("regime label needs lookback >= 2"));
    if (lookback > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return RegimeLabel(vol_period, lookback);
}

void RegimeLabel::reset() {
    chain_.reset();
    returns_.reset();
    sorted_window_clear(history_);
    last_.reset();
}

OptDouble RegimeLabel::update(double x) {
    if (!ReturnChain::accepted(x)) return std::nullopt;
    const OptDouble r = chain_.next(x);
    if (!r) return std::nullopt;
    returns_.push(*r);
    // Deviations of a part-filled window never reach history_. If returns_ holds 3 values and
    // history_ holds 4, the first label comes with return 3 + 4 - 1 = 6.
    if (!returns_.full()) return std::nullopt;
    const double vol = returns_.deviation();
    // Pushed before the quartiles are read, so the current volatility is part of the distribution
    // it is judged against.
    sorted_window_push(history_, vol);
    if (!sorted_window_is_full(history_)) return std::nullopt;
    const double q1 = sorted_window_quantile(history_, 0.25);
    const double q3 = sorted_window_quantile(history_, 0.75);
    // Both comparisons are strict: a volatility equal to a quartile is labelled 0, and so is a
    // flat history, where q1, q3 and vol coincide.
    const double label = vol < q1 ? -1.0 : (vol > q3 ? 1.0 : 0.0);
    last_ = label;
    return label;
}

void RegimeLabel::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

// -------------------------------------------------------------- VolatilityCone

Result<VolatilityCone> VolatilityCone::create(std::uint64_t window, std::uint64_t lookback) {
    if (window == 0 || lookback == 0) return fail(CoreError::period_zero());
    if (window < 2 || lookback < 2)
        return fail(CoreError::invalid_period(
            "volatility cone window and lookback must both be >= 2"));
    // Both lengths are allocated whole: bounded like every other window.
    if (window > MAX_PERIOD || lookback > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return VolatilityCone(window, lookback);
}

void VolatilityCone::reset() {
    prev_close_.reset();
    returns_.reset();
    sorted_window_clear(history_);
    last_.reset();
}

// Shared step behind update and batch. It returns a pointer into last_, which the next new row
// overwrites, so callers copy the row out before advancing again. Null means that no row has been
// completed yet.
[[gnu::always_inline]] inline const ConeRow* VolatilityCone::advance(double close) {
    // A close at or below zero has no logarithm. It leaves the windows and prev_close_ untouched
    // and repeats the latest row, so the next return spans the gap.
    if (close <= 0.0) return last_ ? &*last_ : nullptr;
    if (!prev_close_) {
        prev_close_ = close;
        return nullptr;
    }
    const double r = std::log(close / *prev_close_);
    prev_close_ = close;
    returns_.push(r);
    if (!returns_.full()) return nullptr;
    const double vol = returns_.deviation();
    sorted_window_push(history_, vol);
    if (!sorted_window_is_full(history_)) return nullptr;
    const std::span<const double> s = sorted_window_sorted(history_);
    const std::size_t n = s.size();
    std::size_t at_most = 0;
    // Ties count, and vol itself is already in the window. For volatilities 1, 2, 3, 4 with vol at
    // 3, three of four are at or below it, giving 75.
    for (double v : s) at_most += (v <= vol);
    const double percentile = static_cast<double>(at_most) / static_cast<double>(n) * 100.0;
    // The window is sorted, so its ends are the minimum and maximum. The field order is also the
    // output column order, because batch copies the row as raw bytes.
    last_ = ConeRow{vol, s[0], sorted_median(s), s[n - 1], percentile};
    return &*last_;
}

std::optional<ConeRow> VolatilityCone::update(const Candle& c) {
    if (const ConeRow* row = advance(c.close)) return *row;
    return std::nullopt;
}

// Each row written straight from the state's latest row, with no answer copied
// in between.
Result<void> VolatilityCone::batch(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::span<double> out) {
    check_batch_lengths(5 * close.size(), out.size());
    const double* const c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            const ConeRow* row = advance(c[i]);
            // Rows lie one after another, five slots per bar: bar 2 fills slots 10 to 14.
            double* const to = o + 5 * i;
            if (row)
                std::memcpy(to, row->data(), sizeof(ConeRow));
            else
                std::fill_n(to, 5, MISSING);
        }
    });
}

// ------------------------------------------------------ VolatilityOfVolatility

Result<VolatilityOfVolatility> VolatilityOfVolatility::create(std::uint64_t vol_window,
                                                              std::uint64_t vov_window) {
    if (vol_window == 0 || vov_window == 0) return fail(CoreError::period_zero());
    if (vol_window < 2 || vov_window < 2)
        return fail(CoreError::invalid_period("vol-of-vol windows must both be >= 2"));
    // Both windows are allocated whole: bounded like every other window.
    if (vol_window > MAX_PERIOD || vov_window > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return VolatilityOfVolatility(vol_window, vov_window);
}

void VolatilityOfVolatility::reset() {
    chain_.reset();
    returns_.reset();
    vols_.reset();
    last_.reset();
}

OptDouble VolatilityOfVolatility::update(double x) {
    if (!ReturnChain::accepted(x)) return std::nullopt;
    const OptDouble r = chain_.next(x);
    if (!r) return std::nullopt;
    returns_.push(*r);
    if (!returns_.full()) return std::nullopt;
    // The second window takes one deviation per return once the first is full, so neighbouring
    // entries come from overlapping sets of returns.
    vols_.push(returns_.deviation());
    if (!vols_.full()) return std::nullopt;
    const double v = vols_.deviation();
    last_ = v;
    return v;
}

void VolatilityOfVolatility::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

// ------------------------------------------------------------- VolatilityRatio

Result<VolatilityRatio> VolatilityRatio::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return VolatilityRatio(period);
}

// The seed count must be cleared together with seeded_: left at period_, it would step past the
// equality test in update and the average would never be seeded again.
void VolatilityRatio::reset() {
    prev_close_.reset();
    average_ = 0.0;
    seeded_ = false;
    seed_sum_ = 0.0;
    seed_count_ = 0;
    last_.reset();
}

// The first candle only supplies a previous close, and the next period_ true ranges build the seed
// without an answer. With a period of 3, candles 2 to 4 seed the average and candle 5 gives the
// first ratio. An average of zero answers 0 instead of dividing.
OptDouble VolatilityRatio::update(const Candle& c) {
    if (!prev_close_) {
        prev_close_ = c.close;
        return std::nullopt;
    }
    const double tr = true_range(c.high, c.low, *prev_close_);
    prev_close_ = c.close;
    if (seeded_) {
        // The ratio to the average as it stood before this true range.
        const double ratio = average_ > 0.0 ? tr / average_ : 0.0;
        // Updated after the ratio is taken, so a spike does not dampen its own reading. With
        // average 2, true range 4 and alpha_ 0.5, the ratio is 2 and the average becomes 3.
        average_ = average_ * (1.0 - alpha_) + tr * alpha_;
        last_ = ratio;
        return ratio;
    }
    seed_sum_ = seed_sum_ + tr;
    seed_count_ += 1;
    if (seed_count_ == period_) {
        average_ = seed_sum_ / static_cast<double>(seed_count_);
        seeded_ = true;
    }
    return std::nullopt;
}

Result<void> VolatilityRatio::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

}  // namespace tavelo
