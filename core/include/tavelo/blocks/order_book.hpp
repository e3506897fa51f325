// One snapshot of a limit order book and its validation.
//
// The book measures and the order-flow imbalance all take the same record:
// both sides best level first, every level with a finite positive price and a
// finite size that is not negative, bids strictly descending, asks strictly
// ascending, best bid strictly below best ask. A snapshot that exists has
// passed every one of these checks.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <type_traits>
#include <vector>

#include "tavelo/error.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

struct BookLevel {
    double price;
    double size;
};

struct OrderBookSnapshot {
    std::vector<BookLevel> bids;  // best (highest) price first
    std::vector<BookLevel> asks;  // best (lowest) price first

    double best_bid() const { return bids.front().price; }
    double best_ask() const { return asks.front().price; }
};

// Pairs each price with the size of the same index, per side, and checks the
// book: at least one level per side, then every level (bids in order, then
// asks; the price of a level before its size), then the bid order, the ask
// order and the uncrossed top. The first failing check decides the
// InvalidOrderBook error. The price and size spans of one side must have the
// same length (the caller checks that first; it is a shape error, not a book
// error).
Result<OrderBookSnapshot> build_order_book(std::span<const double> bid_px,
                                           std::span<const double> bid_sz,
                                           std::span<const double> ask_px,
                                           std::span<const double> ask_sz);

// out[i] = ind.update(books[i]), NaN where it answers none, in order.
template <class Ind>
void order_book_batch(Ind& ind, std::span<const OrderBookSnapshot> books, std::span<double> out) {
    check_batch_lengths(books.size(), out.size());
    for (std::size_t i = 0; i < books.size(); ++i) {
        const auto v = ind.update(books[i]);
        if constexpr (std::is_same_v<std::remove_cvref_t<decltype(v)>, double>)
            out[i] = v;
        else
            out[i] = v ? *v : MISSING;
    }
}

}  // namespace tavelo
