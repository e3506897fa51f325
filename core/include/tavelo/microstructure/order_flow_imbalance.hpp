// OrderFlowImbalance: the net pressure of the changes at the top of the book.
//
// Each snapshot after the first gives one flow event from its best bid and ask
// against the previous snapshot's; the answer is the sum of the last `period`
// events, kept as a running sum that is re-summed exactly every `period` events.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/order_book.hpp"
#include "tavelo/blocks/resummed_window.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct BestLevels {
    double bid_price, bid_size, ask_price, ask_size;
};

// The flow event between two tops of book: bid part minus ask part, where an
// unchanged price contributes the change in size, a better price the new size
// and a worse one the loss of the old size.
double order_flow_event(const BestLevels& previous, const BestLevels& current);

class OrderFlowImbalance {
public:
    static Result<OrderFlowImbalance> create(std::uint64_t period);

    OptDouble update(const OrderBookSnapshot& book);
    void batch(std::span<const OrderBookSnapshot> books, std::span<double> out) {
        order_book_batch(*this, books, out);
    }
    void reset() {
        previous_.reset();
        events_.clear();
    }
    const char* name() const { return "OrderFlowImbalance"; }
    bool is_ready() const { return events_.full(); }
    std::uint64_t warmup_period() const { return events_.period + 1; }
    std::uint64_t period() const { return events_.period; }

private:
    explicit OrderFlowImbalance(std::uint64_t period) : events_(period) {}
    std::optional<BestLevels> previous_;
    ResummedWindow<1> events_;
};

}  // namespace tavelo
