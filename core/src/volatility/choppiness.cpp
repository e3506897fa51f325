#include "tavelo/volatility/choppiness.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/batch_locals.hpp"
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
      extremes_(n) {}

void ChoppinessIndex::reset() {
    prev_close_.reset();
    tr_window_.clear();
    extremes_.reset();
    tr_sum_.reset();
}

namespace {

// The index of a full window from its true-range sum and extremes.
inline double choppiness_value(double tr_sum, double hi, double lo, double period_log) {
    const double range = hi - lo;
    if (range == 0.0) return 100.0;
    return (std::log10(tr_sum / range) * 100.0) / period_log;
}

}  // namespace

std::optional<double> ChoppinessIndex::update(const Candle& c) {
    const double tr = prev_close_ ? true_range(c.high, c.low, *prev_close_) : c.high - c.low;
    prev_close_ = c.close;
    if (tr_window_.full()) {
        tr_sum_.remove(tr_window_.front());
        tr_window_.pop_front();
    }
    tr_window_.push_back(tr);
    tr_sum_.add(tr);
    // Exactly 0 over zero ranges; rebuilt once an overflowed range has left.
    tr_sum_.settle([&] { return ring_sum(tr_window_); });
    extremes_.push(c.high, c.low);
    if (!tr_window_.full()) return std::nullopt;
    return choppiness_value(tr_sum_.sum, extremes_.highest(), extremes_.lowest(), period_log_);
}

// Per run of checked bars: the true ranges and their sums (ring indices,
// previous close and sum in locals) into `out`, then the window extremes over
// the same bars (the high/low window's column loop) turn them into the index.
Result<void> ChoppinessIndex::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    std::size_t fed = 0;
    Result<void> r = hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        double* const buf = tr_window_.data();
        const std::size_t cap = tr_window_.capacity();
        std::size_t head = tr_window_.head(), len = tr_window_.size();
        bool has_prev = prev_close_.has_value();
        double prev = has_prev ? *prev_close_ : 0.0;
        std::array<GuardedSum, 1> held{tr_sum_};
        GuardedSumsLocal<1> sum(held);
        for (std::size_t i = i0; i < i1; ++i) {
            const double tr = has_prev ? true_range(h[i], l[i], prev) : h[i] - l[i];
            prev = c[i];
            has_prev = true;
            double old = 0.0;
            if (ring_push_local(buf, cap, head, len, tr, old)) sum.remove(0, old);
            sum.add(0, tr);
            sum.settle_all([&](std::size_t) {
                tr_window_.set_indices(head, len);
                return ring_sum(tr_window_);
            });
            o[i] = len == cap ? sum.sum[0] : MISSING;
        }
        tr_window_.set_indices(head, len);
        if (has_prev) prev_close_ = prev;
        sum.store(held);
        tr_sum_ = held[0];
        extremes_.push_columns(h, l, i0, i1,
                               [&](std::size_t i, double hi, double lo, std::uint64_t,
                                   std::uint64_t) {
                                   o[i] = choppiness_value(o[i], hi, lo, period_log_);
                               });
        fed = i1;
    });
    extremes_.end_columns(h, l, fed);
    return r;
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
