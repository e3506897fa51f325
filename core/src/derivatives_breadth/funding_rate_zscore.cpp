#include <cmath>

#include "tavelo/derivatives_breadth/funding.hpp"

namespace tavelo {

Result<FundingRateZScore> FundingRateZScore::create(std::uint64_t window) {
    if (auto ok = check_period(window); !ok) return fail(ok.error());
    return FundingRateZScore(window);
}

Result<OptDouble> FundingRateZScore::update(double funding_rate) {
    if (auto ok = check_funding_rate(funding_rate); !ok) return fail(ok.error());
    // Drop the oldest, append, add the offset terms; re-anchor the shift at the
    // window mean after every window readings.
    recentered_push<2>(sums_, buf_, funding_rate);
    if (buf_.size() < window_ || sums_.lost) return OptDouble{};
    const double n = static_cast<double>(window_);
    const double var = recentered_variance(sums_, n);
    if (var == 0.0) return OptDouble{0.0};
    const double m = sums_.s1 / n;
    return OptDouble{(funding_rate - (m + sums_.reference)) / std::sqrt(var)};
}

}  // namespace tavelo
