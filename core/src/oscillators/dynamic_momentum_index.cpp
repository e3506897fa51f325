/*
 * Computes an RSI-like share of gains over a lookback that adapts to volatility. The deviation of
 * recent prices is compared with its own average, and the ratio picks how many of the newest
 * changes are summed. Prices, deviations and changes fill separate windows, and nothing is
 * answered until all are ready.
 */
#include "tavelo/oscillators/dynamic_momentum_index.hpp"

#include <cmath>

namespace tavelo {

Result<DynamicMomentumIndex> DynamicMomentumIndex::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return DynamicMomentumIndex(period);
}

OptDouble DynamicMomentumIndex::update(double x) {
    if (!finite(x)) return std::nullopt;
    // Price window and its re-centred sums: re-summed about the window mean with
    // every fifth price.
    recentered_push<2>(sums_, window_, x);
    if (window_.full()) {
        const double var = recentered_variance(sums_, static_cast<double>(STD_PERIOD));
        const double sd = std::sqrt(var);
        std_dev_ = sd;
        std_average_ = sma_update(std_sma_, sd);
    }
    if (prev_) {
        if (changes_.full()) changes_.pop_front();
        changes_.push_back(x - *prev_);
    }
    prev_ = x;
    if (!std_dev_ || !changes_.full() || !std_average_) return std::nullopt;

    // The longest lookback stands when either deviation is not positive, which also keeps the
    // ratio's division away from zero.
    std::uint64_t n = MAX_CHANGES;
    const double sd = *std_dev_;
    const double avg = *std_average_;
    if (!(sd <= 0.0 || avg <= 0.0)) {
        const double ratio = sd / avg;
        // Higher volatility shortens the lookback: period 14 with ratio 2 gives 7, and with ratio
        // 0.5 gives 28.
        const double q = std::round(static_cast<double>(period_) / ratio);
        // Saturating conversion clamped to 5..30: NaN and anything below 5 give 5.
        if (!(q >= static_cast<double>(MIN_CHANGES))) {
            n = MIN_CHANGES;
        } else if (q > static_cast<double>(MAX_CHANGES)) {
            n = MAX_CHANGES;
        } else {
            n = static_cast<std::uint64_t>(q);
        }
    }
    double up = 0.0;
    double down = 0.0;
    // Changes are held oldest first, so starting at MAX_CHANGES - n takes the newest n; the full
    // window checked above keeps the index valid.
    for (std::uint64_t i = MAX_CHANGES - n; i < MAX_CHANGES; ++i) {
        const double c = changes_[i];
        if (c > 0.0) {
            up = up + c;
        } else if (c < 0.0) {
            down = down - c;
        }
    }
    const double total = down + up;
    // With no movement in the lookback, neither side leads and the answer is the midpoint.
    const double v = (total == 0.0) ? 50.0 : (up / total) * 100.0;
    value_ = v;
    return v;
}

void DynamicMomentumIndex::reset() {
    std_dev_.reset();
    window_.clear();
    sums_.reset();
    prev_.reset();
    std_average_.reset();
    value_.reset();
    changes_.clear();
    std_sma_.reset();
}

void DynamicMomentumIndex::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
