/*
 * Scores how the best bid and ask changed from one book to the next and sums the latest scores
 * over a window; the first book only sets the reference.
 */
#include "tavelo/microstructure/order_flow_imbalance.hpp"

namespace tavelo {

namespace {
inline double indicator(bool holds) { return holds ? 1.0 : 0.0; }
}  // namespace

double order_flow_event(const BestLevels& p, const BestLevels& c) {
    // At an unchanged price both indicators hold, leaving the change in size: a bid going from 5
    // to 8 gives 3. A higher bid counts its whole new size, a lower one minus the old size.
    const double bid_part = c.bid_size * indicator(c.bid_price >= p.bid_price) -
                            indicator(c.bid_price <= p.bid_price) * p.bid_size;
    const double ask_part = c.ask_size * indicator(c.ask_price <= p.ask_price) -
                            indicator(c.ask_price >= p.ask_price) * p.ask_size;
    return bid_part - ask_part;
}

Result<OrderFlowImbalance> OrderFlowImbalance::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return OrderFlowImbalance(period);
}

OptDouble OrderFlowImbalance::update(const OrderBookSnapshot& book) {
    const BestLevels now{book.bids[0].price, book.bids[0].size, book.asks[0].price,
                         book.asks[0].size};
    if (!previous_) {
        previous_ = now;
        return std::nullopt;
    }
    const double e = order_flow_event(*previous_, now);
    previous_ = now;
    events_.push({e});
    if (!events_.full()) return std::nullopt;
    return events_.sum(0);
}

}  // namespace tavelo
