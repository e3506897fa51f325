/*
 * Estimates spreads from trades in three ways: from the covariance of neighbouring price changes,
 * from a trade's distance to its own mid, and from its distance to a later mid. The Roll value is
 * in price units, the other two in basis points of the mid at the trade.
 */
#include "tavelo/microstructure/spreads.hpp"

#include <cmath>

#include "tavelo/blocks/min_period.hpp"

namespace tavelo {

// ---- RollMeasure

Result<RollMeasure> RollMeasure::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 3, "Roll measure needs period >= 3"); !ok)
        return fail(ok.error());
    return RollMeasure(period);
}

OptDouble RollMeasure::step(const Trade& t) {
    const double p = t.price;
    if (!previous_) {
        previous_ = p;
        return std::nullopt;
    }
    const double c = p - *previous_;
    previous_ = p;
    if (changes_.full()) changes_.pop_front();
    changes_.push_back(c);
    if (!changes_.full()) return std::nullopt;

    std::size_t k = 0;
    // Copied in window order, so that neighbours in scratch_ are successive price changes.
    changes_.for_each([&](double v) { scratch_[k++] = v; });
    const std::size_t n = scratch_.size();
    double sum = 0.0;
    for (double v : scratch_) sum = sum + v;
    const double m = sum / static_cast<double>(n);
    double acc = 0.0;
    for (std::size_t i = 1; i < n; ++i) acc = acc + (scratch_[i] - m) * (scratch_[i - 1] - m);
    const double cov = acc / static_cast<double>(n - 1);
    // Only a negative covariance has a real root here: -0.25 gives 0.5 + 0.5 = 1.0.
    if (cov < 0.0) {
        const double r = std::sqrt(-cov);
        return r + r;
    }
    return 0.0;
}

// ---- EffectiveSpread

double effective_spread_bps(double price, double mid, double sign) {
    return ((price - mid) * (2.0 * sign)) / mid * 10000.0;
}

// ---- RealizedSpread

Result<RealizedSpread> RealizedSpread::create(std::uint64_t horizon) {
    if (auto ok = check_period(horizon); !ok) return fail(ok.error());
    return RealizedSpread(horizon);
}

OptDouble RealizedSpread::step(const Trade& t) {
    pending_.push_back({t.sign(), t.price, t.mid});
    // A trade is answered by the mid horizon_ trades later: with a horizon of 2, the third trade
    // answers the first.
    if (pending_.size() <= horizon_) return std::nullopt;
    const auto [s0, p0, q0] = pending_.front();
    pending_.pop_front();
    ready_ = true;
    return ((p0 - t.mid) * (2.0 * s0)) / q0 * 10000.0;
}

}  // namespace tavelo
