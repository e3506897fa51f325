/*
 * Smooths an RSI through two EMA stages and returns the result less its own simple moving average.
 * Each stage is fed only once the one before it answers, so their warmups add up. The average
 * takes in the current smoothed value before it is subtracted.
 */
#include "tavelo/oscillators/derivative_oscillator.hpp"

namespace tavelo {

Result<DerivativeOscillator> DerivativeOscillator::create(std::uint64_t rsi_period,
                                                          std::uint64_t smooth1,
                                                          std::uint64_t smooth2,
                                                          std::uint64_t signal_period) {
    if (rsi_period == 0 || smooth1 == 0 || smooth2 == 0 || signal_period == 0) {
        return fail(CoreError::period_zero());
    }
    auto rsi = rsi_new(rsi_period);
    if (!rsi) return fail(rsi.error());
    for (std::uint64_t p : {smooth1, smooth2, signal_period}) {
        if (p > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    }
    // Each term is at most MAX_PERIOD and the sum at least 4, so this neither wraps nor underflows.
    const std::uint64_t warmup = rsi_period + smooth1 + smooth2 + signal_period - 2;
    // With periods 14, 5, 3 and 9 the warmup is 29: the RSI first answers at input 15, then the
    // later stages need 4, 2 and 8 more.
    return DerivativeOscillator(std::move(*rsi), smooth1, smooth2, signal_period, warmup);
}

OptDouble DerivativeOscillator::update(double x) {
    const OptDouble r = rsi_update(rsi_, x);
    // A missing or non-finite value stops here, leaving the later stages as they were.
    if (!r || !finite(*r)) return std::nullopt;
    const OptDouble g = ema_stage_update(smooth1_ema_, *r);
    if (!g || !finite(*g)) return std::nullopt;
    const OptDouble h = ema_stage_update(smooth2_ema_, *g);
    if (!h) return std::nullopt;
    const OptDouble s = sma_update(signal_, *h);
    if (!s) return std::nullopt;
    return *h - *s;
}

void DerivativeOscillator::reset() {
    rsi_.reset();
    smooth1_ema_.reset();
    smooth2_ema_.reset();
    signal_.reset();
}

void DerivativeOscillator::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
