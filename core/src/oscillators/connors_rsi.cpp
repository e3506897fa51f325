/*
 * Averages three readings of each price: the RSI of the prices, the RSI of the signed length of
 * the current run of rises or falls, and the percent rank of the latest relative change among
 * those held. A non-finite price returns before any state moves. Otherwise each stage is fed
 * before the readiness tests, so all of them warm up together.
 */
#include "tavelo/oscillators/connors_rsi.hpp"

#include <algorithm>

namespace tavelo {

Result<ConnorsRsi> ConnorsRsi::create(std::uint64_t period_rsi, std::uint64_t period_streak,
                                      std::uint64_t period_rank) {
    if (period_rsi == 0 || period_streak == 0 || period_rank == 0) {
        return fail(CoreError::period_zero());
    }
    auto price_rsi = rsi_new(period_rsi);
    if (!price_rsi) return fail(price_rsi.error());
    auto streak_rsi = rsi_new(period_streak);
    if (!streak_rsi) return fail(streak_rsi.error());
    // The rank window is allocated whole here, so it obeys the window bound too.
    if (auto ok = check_period(period_rank); !ok) return fail(ok.error());
    return ConnorsRsi(std::move(*price_rsi), std::move(*streak_rsi), period_rsi, period_streak,
                      period_rank);
}

// The streak RSI starts at the second price, one later than the price RSI, hence its extra one.
std::uint64_t ConnorsRsi::warmup_period() const {
    return std::max({period_rsi_ + 1, period_streak_ + 2, period_rank_ + 1});
}

OptDouble ConnorsRsi::update(double x) {
    if (!finite(x)) return std::nullopt;
    const OptDouble r1 = rsi_update(price_rsi_, x);
    if (!prev_) {
        prev_ = x;
        return std::nullopt;
    }
    const double p = *prev_;
    if (x > p) {
        // A turn discards the opposite run: from -3, a rise gives max(-3, 0) + 1 = 1.
        streak_ = std::max(streak_, 0.0) + 1.0;
    } else if (x < p) {
        streak_ = std::min(streak_, 0.0) - 1.0;
    } else {
        streak_ = 0.0;
    }
    const OptDouble r2 = rsi_update(streak_rsi_, streak_);
    // No rate of change from a previous price of exactly 0.
    if (p != 0.0) {
        // After a zero price nothing enters, so the newest change ranked below is an older one.
        const double c = (x - p) / p;
        if (roc_window_.full()) roc_window_.pop_front();
        roc_window_.push_back(c);
    }
    prev_ = x;
    if (!roc_window_.full()) return std::nullopt;
    const double newest = roc_window_.back();
    std::uint64_t below = 0;
    roc_window_.for_each([&](double v) {
        // The newest change is in the window but never below itself: at best 3 of 4 count, giving
        // 75, not 100.
        if (v < newest) ++below;
    });
    const double rank =
        (static_cast<double>(below) * 100.0) / static_cast<double>(roc_window_.size());
    if (!r1 || !r2) return std::nullopt;
    const double v = ((*r1 + *r2) + rank) / 3.0;
    value_ = v;
    return v;
}

void ConnorsRsi::reset() {
    price_rsi_.reset();
    streak_rsi_.reset();
    prev_.reset();
    value_.reset();
    roc_window_.clear();
    streak_ = 0.0;
}

void ConnorsRsi::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
