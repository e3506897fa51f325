// DerivativeOscillator: a doubly smoothed RSI minus its own simple average.
#pragma once

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/rsi_state.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class DerivativeOscillator {
public:
    static Result<DerivativeOscillator> create(std::uint64_t rsi_period, std::uint64_t smooth1,
                                               std::uint64_t smooth2, std::uint64_t signal_period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "DerivativeOscillator"; }
    bool is_ready() const { return signal_.full(); }
    std::uint64_t warmup_period() const { return warmup_; }

private:
    DerivativeOscillator(RsiState rsi, std::uint64_t smooth1, std::uint64_t smooth2,
                         std::uint64_t signal_period, std::uint64_t warmup)
        : rsi_(std::move(rsi)),
          smooth1_ema_(smooth1),
          smooth2_ema_(smooth2),
          signal_(signal_period),
          warmup_(warmup) {}

    RsiState rsi_;
    EmaState smooth1_ema_;  // first smoothing of the RSI
    EmaState smooth2_ema_;  // second smoothing, of smooth1_ema_'s values
    SmaState signal_;       // simple average of smooth2_ema_'s values
    std::uint64_t warmup_;
};

}  // namespace tavelo
