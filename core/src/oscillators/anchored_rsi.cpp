/*
 * Compares the summed gains since an anchor with the summed losses; a pending anchor clears both
 * at the next finite input, which becomes the new reference price.
 */
#include "tavelo/oscillators/anchored_rsi.hpp"

namespace tavelo {

OptDouble AnchoredRsi::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (anchor_pending_) {
        value_.reset();
        sum_gain_ = 0.0;
        sum_loss_ = 0.0;
        anchor_pending_ = false;
        prev_ = x;
        return std::nullopt;
    }
    if (!prev_) {
        prev_ = x;
        return std::nullopt;
    }
    const double d = x - *prev_;
    prev_ = x;
    if (d > 0.0) {
        sum_gain_ = d + sum_gain_;
    } else if (d < 0.0) {
        sum_loss_ = sum_loss_ - d;
    }
    double v;
    // Avoids dividing by zero losses. Otherwise gains of 3 against losses of 1 give 100 - 100 / 4
    // = 75.
    if (sum_loss_ == 0.0) {
        v = (sum_gain_ == 0.0) ? 50.0 : 100.0;
    } else {
        v = 100.0 - 100.0 / (sum_gain_ / sum_loss_ + 1.0);
    }
    value_ = v;
    return v;
}

void AnchoredRsi::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
