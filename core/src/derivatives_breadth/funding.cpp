#include "tavelo/derivatives_breadth/funding.hpp"

#include <cmath>

namespace tavelo {

namespace {

// The share of the running sum its dropped rounding may reach before the sum
// is rebuilt from the buffer (2^-20, about a millionth).
constexpr double DROPPED_LIMIT = 0x1p-20;

}  // namespace

Result<FundingImpliedApr> FundingImpliedApr::create(double intervals_per_year) {
    if (!(finite(intervals_per_year) && intervals_per_year > 0.0))
        return fail(CoreError::invalid_parameter("intervals_per_year must be finite and positive"));
    return FundingImpliedApr(intervals_per_year);
}

Result<FundingRateMean> FundingRateMean::create(std::uint64_t window) {
    if (auto ok = check_period(window); !ok) return fail(ok.error());
    return FundingRateMean(window);
}

// a + t, adding the magnitude of the rounding error of that addition (exact,
// by the two-sum transformation) to dropped; a non-finite sum is the guard's
// business.
double FundingRateMean::tracked_add(double a, double t, double& dropped) {
    const double after = a + t;
    const double t_part = after - a;
    const double err = (a - (after - t_part)) + (t - t_part);
    if (std::isfinite(err)) dropped = dropped + std::fabs(err);
    return after;
}

// The buffer summed oldest first from -0.0 (ring_sum), its rounding becoming
// the dropped amount.
double FundingRateMean::resum() {
    dropped_ = 0.0;
    double s = -0.0;
    buf_.for_each([&](double x) { s = tracked_add(s, x, dropped_); });
    return s;
}

Result<OptDouble> FundingRateMean::update(double funding_rate) {
    if (auto ok = check_funding_rate(funding_rate); !ok) return fail(ok.error());
    // The oldest reading leaves before the new one enters, sum = (sum - oldest)
    // + new, so a reading far larger than the rest cannot absorb the newest.
    if (buf_.full()) {
        const double oldest = buf_.front();
        buf_.pop_front();
        (void)tracked_add(sum_.sum, -oldest, dropped_);
        sum_.remove(oldest);
    }
    buf_.push_back(funding_rate);
    (void)tracked_add(sum_.sum, funding_rate, dropped_);
    sum_.add(funding_rate);
    steps_ += 1;
    bool exact = false;
    if (steps_ >= window_) {
        sum_.sum = resum();
        steps_ = 0;
        exact = true;
    }
    // An all-zero window sums to exactly 0.0, and a sum that overflowed is
    // rebuilt from the window once the rate that overflowed it has left. So is
    // one whose adds and removes dropped more than a millionth of it: the
    // readings a far larger one absorbed while it was held.
    const bool eroded = !exact && dropped_ > std::fabs(sum_.sum) * DROPPED_LIMIT;
    sum_.settle([&] { return resum(); }, eroded);
    if (sum_.nonzero == 0) dropped_ = 0.0;
    if (buf_.size() < window_) return OptDouble{};
    return OptDouble{sum_.sum / static_cast<double>(window_)};
}

}  // namespace tavelo
