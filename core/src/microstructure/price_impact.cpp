#include "tavelo/microstructure/price_impact.hpp"

#include <cmath>

#include "tavelo/blocks/min_period.hpp"

namespace tavelo {

// ---- AmihudIlliquidity

Result<AmihudIlliquidity> AmihudIlliquidity::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return AmihudIlliquidity(period);
}

OptDouble AmihudIlliquidity::step(const Trade& t) {
    // A trade of no size moves no value: it is not a step and not a reference price.
    if (t.size == 0.0) return last_;
    const double p = t.price;
    if (!previous_) {
        previous_ = p;
        return std::nullopt;
    }
    const double r = std::log(p / *previous_);
    previous_ = p;
    // A price that did not move is no illiquidity, also when the traded value
    // p * q is too small to be represented (0 / 0 would poison the window).
    const double ratio = r == 0.0 ? 0.0 : std::fabs(r) / (p * t.size);
    ratios_.push({ratio});
    if (!ratios_.full()) return std::nullopt;
    last_ = ratios_.sum(0) / static_cast<double>(ratios_.period);
    return last_;
}

// ---- KylesLambda

Result<KylesLambda> KylesLambda::create(std::uint64_t window) {
    if (auto ok = check_min_period(window, 2, "kyle's lambda needs window >= 2"); !ok)
        return fail(ok.error());
    return KylesLambda(window);
}

OptDouble KylesLambda::step(const Trade& t) {
    const double x = t.is_buy ? t.size : -t.size;
    const double m = t.mid;
    if (!previous_mid_) {
        previous_mid_ = m;
        return std::nullopt;
    }
    const double y = m - *previous_mid_;
    previous_mid_ = m;
    recentered_pair_push(sums_, pairs_, x, y);
    if (!pairs_.full() || sums_.lost) return std::nullopt;
    const double n = static_cast<double>(pairs_.capacity());
    const double mean_dx = sums_.su / n;
    double var = sums_.suu / n - mean_dx * mean_dx;
    if (var < 0.0 || std::isnan(var)) var = 0.0;
    if (var == 0.0) return 0.0;
    return (sums_.suv / n - mean_dx * (sums_.sv / n)) / var;
}

}  // namespace tavelo
