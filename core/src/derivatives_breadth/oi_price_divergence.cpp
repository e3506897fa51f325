/*
 * Measures how far the relative change in open interest runs ahead of the relative change in mark
 * price, between the oldest buffered reading and the newest.
 */
#include "tavelo/derivatives_breadth/open_interest.hpp"

namespace tavelo {

Result<OIPriceDivergence> OIPriceDivergence::create(std::uint64_t window) {
    if (auto ok = check_period(window); !ok) return fail(ok.error());
    return OIPriceDivergence(window);
}

Result<OptDouble> OIPriceDivergence::update(double open_interest, double mark_price) {
    DerivativesTick t;
    t.open_interest = open_interest;
    t.mark_price = mark_price;
    if (auto ok = validate_derivatives_tick(t); !ok) return fail(ok.error());
    if (buf_.full()) buf_.pop_front();
    buf_.push_back({open_interest, mark_price});
    if (!buf_.full()) return OptDouble{};
    const auto [o0, p0] = buf_.front();
    // A zero starting interest counts as no change. Interest from 100 to 110 and price from 50 to
    // 52 give 0.10 - 0.04 = 0.06.
    const double oi_change = o0 != 0.0 ? (open_interest - o0) / o0 : 0.0;
    const double price_change = (mark_price - p0) / p0;
    return OptDouble{oi_change - price_change};
}

}  // namespace tavelo
