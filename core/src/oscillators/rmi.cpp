/*
 * Computes an RSI-like percentage from changes over momentum_ inputs instead of one. update first
 * fills the momentum window, then collects period_ gains and losses to seed two averages, and from
 * there smooths them recursively. The first value comes with finite input number momentum +
 * period.
 */
#include "tavelo/oscillators/rmi.hpp"

namespace tavelo {

Rmi::Rmi(std::uint64_t period, std::uint64_t momentum)
    : momentum_window_(momentum), period_(period), momentum_(momentum) {
    seed_gains_.reserve(period);
    seed_losses_.reserve(period);
}

Result<Rmi> Rmi::create(std::uint64_t period, std::uint64_t momentum) {
    if (period == 0 || momentum == 0) return fail(CoreError::period_zero());
    // Both lengths size buffers allocated whole here, so both obey the window bound.
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (auto ok = check_period(momentum); !ok) return fail(ok.error());
    return Rmi(period, momentum);
}

OptDouble Rmi::update(double x) {
    // Non-finite inputs return before any state changes, so they do not count towards the warm-up.
    if (!finite(x)) return std::nullopt;
    if (!momentum_window_.full()) {
        momentum_window_.push_back(x);
        return std::nullopt;
    }
    // The window is full here, so its front is the input momentum_ steps back; it must be read
    // before the push replaces it.
    const double o = momentum_window_.front();
    momentum_window_.pop_front();
    momentum_window_.push_back(x);
    const double d = x - o;
    const double gain = d > 0.0 ? d : 0.0;
    const double loss = d < 0.0 ? -d : 0.0;
    const double n = static_cast<double>(period_);
    if (avg_gain_ && avg_loss_) {
        const double nm1 = static_cast<double>(period_ - 1);
        // With period 14, an average of 1 and a gain of 2 give (2 + 13) / 14, about 1.071.
        avg_gain_ = (gain + nm1 * *avg_gain_) / n;
        avg_loss_ = (loss + nm1 * *avg_loss_) / n;
    } else {
        seed_gains_.push_back(gain);
        seed_losses_.push_back(loss);
        if (seed_gains_.size() < period_) return std::nullopt;
        // Negative zero is the start that leaves every addend unchanged, even in its sign.
        double sg = -0.0;
        double sl = -0.0;
        for (double g : seed_gains_) sg = sg + g;
        for (double l : seed_losses_) sl = sl + l;
        avg_gain_ = sg / n;
        avg_loss_ = sl / n;
    }
    const double s = *avg_loss_ + *avg_gain_;
    // No movement on either side would be 0 / 0 and answers 50; averages of 3 and 1 give 75.
    const double v = (s == 0.0) ? 50.0 : (*avg_gain_ / s) * 100.0;
    value_ = v;
    return v;
}

void Rmi::reset() {
    avg_gain_.reset();
    avg_loss_.reset();
    value_.reset();
    momentum_window_.clear();
    seed_gains_.clear();
    seed_losses_.clear();
}

void Rmi::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
