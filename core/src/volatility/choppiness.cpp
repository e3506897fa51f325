#include "tavelo/volatility/choppiness.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/hl_batch.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<ChoppinessIndex> ChoppinessIndex::create(std::uint64_t period) {
    if (period < 2) return fail(CoreError::invalid_period("choppiness index needs period >= 2"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return ChoppinessIndex(period);
}

ChoppinessIndex::ChoppinessIndex(std::uint64_t n)
    : period_(n),
      period_log_(std::log10(static_cast<double>(n))),
      tr_window_(n),
      high_window_(n),
      low_window_(n) {}

void ChoppinessIndex::reset() {
    prev_close_.reset();
    tr_window_.clear();
    high_window_.clear();
    low_window_.clear();
    tr_sum_.reset();
}

std::optional<double> ChoppinessIndex::update(const Candle& c) {
    const double tr = prev_close_ ? true_range(c.high, c.low, *prev_close_) : c.high - c.low;
    prev_close_ = c.close;
    if (tr_window_.full()) {
        tr_sum_.remove(tr_window_.front());
        tr_window_.pop_front();
        high_window_.pop_front();
        low_window_.pop_front();
    }
    tr_window_.push_back(tr);
    high_window_.push_back(c.high);
    low_window_.push_back(c.low);
    tr_sum_.add(tr);
    // Exactly 0 over zero ranges; rebuilt once an overflowed range has left.
    tr_sum_.settle([&] { return ring_sum(tr_window_); });
    if (!tr_window_.full()) return std::nullopt;
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    high_window_.for_each([&](double h) {
        if (h > hi) hi = h;
    });
    low_window_.for_each([&](double l) {
        if (l < lo) lo = l;
    });
    const double range = hi - lo;
    if (range == 0.0) return 100.0;
    return (std::log10(tr_sum_.sum / range) * 100.0) / period_log_;
}

Result<void> ChoppinessIndex::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

Result<ChaikinVolatility> ChaikinVolatility::create(std::uint64_t ema_period,
                                                    std::uint64_t roc_period) {
    if (auto ok = check_period(ema_period); !ok) return fail(ok.error());
    if (auto ok = check_period(roc_period); !ok) return fail(ok.error());
    return ChaikinVolatility(ema_period, roc_period);
}

std::optional<double> ChaikinVolatility::step(double high, double low) {
    const double r = high - low;
    if (!finite(r)) return std::nullopt;
    const std::optional<double> e = ema_stage_update(ema_, r);
    if (!e || !finite(*e)) return std::nullopt;
    return roc_update(roc_, *e);
}

Result<void> ChaikinVolatility::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<double> out) {
    return hl_column_batch([&](double h, double l) { return step(h, l); }, high, low, out);
}

Result<MassIndex> MassIndex::create(std::uint64_t ema_period, std::uint64_t sum_period) {
    if (ema_period == 0 || sum_period == 0) return fail(CoreError::period_zero());
    if (ema_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    // The ratio window is allocated whole: bounded like every other window.
    if (sum_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return MassIndex(ema_period, sum_period);
}

void MassIndex::reset() {
    ema1_.reset();
    ema2_.reset();
    ratios_.clear();
    ratio_sum_.reset();
    last_.reset();
}

std::optional<double> MassIndex::step(double high, double low) {
    const double r = high - low;
    if (!finite(r)) return std::nullopt;
    const std::optional<double> e1 = ema_stage_update(ema1_, r);
    if (!e1 || !finite(*e1)) return std::nullopt;
    const std::optional<double> e2 = ema_stage_update(ema2_, *e1);
    if (!e2) return std::nullopt;
    const double ratio = *e2 == 0.0 ? 1.0 : *e1 / *e2;
    if (ratios_.full()) {
        ratio_sum_.remove(ratios_.front());
        ratios_.pop_front();
    }
    ratios_.push_back(ratio);
    ratio_sum_.add(ratio);
    ratio_sum_.settle([&] { return ring_sum(ratios_); });
    if (!ratios_.full()) return std::nullopt;
    last_ = ratio_sum_.sum;
    return ratio_sum_.sum;
}

Result<void> MassIndex::batch(std::span<const double> high, std::span<const double> low,
                              std::span<double> out) {
    return hl_column_batch([&](double h, double l) { return step(h, l); }, high, low, out);
}

}  // namespace tavelo
