/*
 * Gives the percentage change in open interest from the oldest buffered reading to the newest, and
 * nothing until the buffer is full.
 */
#include "tavelo/derivatives_breadth/open_interest.hpp"

namespace tavelo {

Result<OpenInterestMomentum> OpenInterestMomentum::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return OpenInterestMomentum(period);
}

Result<OptDouble> OpenInterestMomentum::update(double open_interest) {
    DerivativesTick t;
    t.open_interest = open_interest;
    if (auto ok = validate_derivatives_tick(t); !ok) return fail(ok.error());
    if (buf_.full()) buf_.pop_front();
    buf_.push_back(open_interest);
    if (!buf_.full()) return OptDouble{};
    // Read after the push, so it is the oldest reading still held: 200 against a new 230 gives 15.
    const double o0 = buf_.front();
    // Multiplied before it is divided; the validated o0 is never negative.
    const double v = o0 > 0.0 ? ((open_interest - o0) * 100.0) / o0 : 0.0;
    last_ = v;
    return OptDouble{v};
}

}  // namespace tavelo
