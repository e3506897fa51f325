#include "tavelo/derivatives_breadth/funding.hpp"

namespace tavelo {

Result<FundingImpliedApr> FundingImpliedApr::create(double intervals_per_year) {
    if (!(finite(intervals_per_year) && intervals_per_year > 0.0))
        return fail(CoreError::invalid_parameter("intervals_per_year must be finite and positive"));
    return FundingImpliedApr(intervals_per_year);
}

Result<FundingRateMean> FundingRateMean::create(std::uint64_t window) {
    if (auto ok = check_period(window); !ok) return fail(ok.error());
    return FundingRateMean(window);
}

Result<std::optional<double>> FundingRateMean::update(double funding_rate) {
    if (auto ok = check_funding_rate(funding_rate); !ok) return fail(ok.error());
    buf_.push_back(funding_rate);
    sum_.add(funding_rate);
    steps_ += 1;
    if (steps_ >= window_) {
        sum_.sum = ring_sum(buf_);
        steps_ = 0;
    }
    if (buf_.size() > window_) {
        sum_.remove(buf_.front());
        buf_.pop_front();
    }
    // An all-zero window sums to exactly 0.0, and a sum that overflowed is
    // rebuilt from the window once the rate that overflowed it has left.
    sum_.settle([&] { return ring_sum(buf_); });
    if (buf_.size() < window_) return std::optional<double>{};
    return std::optional<double>{sum_.sum / static_cast<double>(window_)};
}

}  // namespace tavelo
