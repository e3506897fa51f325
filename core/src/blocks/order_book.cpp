/*
 * Turns four parallel price and size lists into an order book snapshot, or an error naming the
 * first rule broken. The lists are zipped into levels first, then tested for empty sides, bad
 * values, price order and a crossed top, so the later price comparisons work on finite numbers.
 */
#include "tavelo/blocks/order_book.hpp"

#include <cmath>

namespace tavelo {

namespace {

bool positive_price(double p) { return std::isfinite(p) && p > 0.0; }
// -0.0 passes: it is not below zero.
bool usable_size(double s) { return std::isfinite(s) && !(s < 0.0); }

std::vector<BookLevel> pair_levels(std::span<const double> px, std::span<const double> sz) {
    // Unequal lengths panic, while bad level data comes back from build_order_book as an error
    // result.
    if (px.size() != sz.size()) panic("order book price and size lists of unequal length");
    std::vector<BookLevel> out(px.size());
    for (std::size_t i = 0; i < px.size(); ++i) out[i] = {px[i], sz[i]};
    return out;
}

// Answers nullptr when the whole side passes, otherwise the message for the first bad level; an
// empty side passes, so the caller tests for that separately.
const char* level_error(const std::vector<BookLevel>& side) {
    for (const auto& l : side) {
        if (!positive_price(l.price)) return "level price must be finite and positive";
        if (!usable_size(l.size)) return "level size must be finite and non-negative";
    }
    return nullptr;
}

}  // namespace

Result<OrderBookSnapshot> build_order_book(std::span<const double> bid_px,
                                           std::span<const double> bid_sz,
                                           std::span<const double> ask_px,
                                           std::span<const double> ask_sz) {
    OrderBookSnapshot book{pair_levels(bid_px, bid_sz), pair_levels(ask_px, ask_sz)};
    if (book.bids.empty() || book.asks.empty())
        return fail(CoreError::invalid_order_book("order book must have at least one bid and one ask"));
    if (const char* m = level_error(book.bids)) return fail(CoreError::invalid_order_book(m));
    if (const char* m = level_error(book.asks)) return fail(CoreError::invalid_order_book(m));
    // Strict order also rejects duplicates: bids 101, 100, 100 fail at i = 2. Starting at 1 lets a
    // single-level side pass.
    for (std::size_t i = 1; i < book.bids.size(); ++i)
        if (!(book.bids[i].price < book.bids[i - 1].price))
            return fail(CoreError::invalid_order_book("bids must be strictly descending in price"));
    for (std::size_t j = 1; j < book.asks.size(); ++j)
        if (!(book.asks[j - 1].price < book.asks[j].price))
            return fail(CoreError::invalid_order_book("asks must be strictly ascending in price"));
    // A locked book, such as 100 bid and 100 ask, is refused as well as a crossed one.
    if (!(book.best_bid() < book.best_ask()))
        return fail(CoreError::invalid_order_book("order book must be uncrossed (best_bid < best_ask)"));
    return book;
}

}  // namespace tavelo
