#include "tavelo/microstructure/book_measures.hpp"

#include <algorithm>

#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

namespace {

double mid_of(const OrderBookSnapshot& book) {
    return safe_midpoint(book.best_bid(), book.best_ask());
}

// Sum of the sizes of the first `count` levels, best first, from 0.
double side_size(const std::vector<BookLevel>& side, std::size_t count) {
    double s = 0.0;
    for (std::size_t i = 0; i < count; ++i) s = s + side[i].size;
    return s;
}

// Least-squares slope of cumulative size y against distance x from the mid,
// over every level of one side (x = p - mid for asks, mid - p for bids), the
// sums taken in level order from 0; 0.0 when the denominator is exactly 0.
double side_slope(const std::vector<BookLevel>& side, double mid, bool asks) {
    const double n = static_cast<double>(side.size());
    double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
    double y = 0.0;
    for (std::size_t i = 0; i < side.size(); ++i) {
        const double x = asks ? side[i].price - mid : mid - side[i].price;
        y = i == 0 ? side[0].size : y + side[i].size;
        sx = sx + x;
        sy = sy + y;
        sxy = sxy + x * y;
        sxx = sxx + x * x;
    }
    const double numerator = n * sxy - sx * sy;
    const double denominator = n * sxx - sx * sx;
    if (denominator == 0.0) return 0.0;
    return numerator / denominator;
}

}  // namespace

double size_imbalance(double bid_size, double ask_size) {
    const double total = bid_size + ask_size;
    if (total <= 0.0) return 0.0;
    return (bid_size - ask_size) / total;
}

double OrderBookImbalanceTop1::update(const OrderBookSnapshot& book) {
    ready_ = true;
    return size_imbalance(book.bids[0].size, book.asks[0].size);
}

double OrderBookImbalanceFull::update(const OrderBookSnapshot& book) {
    ready_ = true;
    return size_imbalance(side_size(book.bids, book.bids.size()),
                          side_size(book.asks, book.asks.size()));
}

Result<OrderBookImbalanceTopN> OrderBookImbalanceTopN::create(std::uint64_t levels) {
    if (auto ok = check_period(levels); !ok) return fail(ok.error());
    return OrderBookImbalanceTopN(levels);
}

double OrderBookImbalanceTopN::update(const OrderBookSnapshot& book) {
    ready_ = true;
    const auto take = [&](const std::vector<BookLevel>& side) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(levels_, side.size()));
    };
    return size_imbalance(side_size(book.bids, take(book.bids)),
                          side_size(book.asks, take(book.asks)));
}

double QuotedSpread::update(const OrderBookSnapshot& book) {
    ready_ = true;
    return (book.best_ask() - book.best_bid()) / mid_of(book) * 10000.0;
}

double Microprice::update(const OrderBookSnapshot& book) {
    ready_ = true;
    const double qb = book.bids[0].size;
    const double qa = book.asks[0].size;
    const double s = qb + qa;
    if (s <= 0.0) return mid_of(book);
    return (qb * book.best_ask() + book.best_bid() * qa) / s;
}

double depth_slope_step(const OrderBookSnapshot& book) {
    const double mid = mid_of(book);
    if (book.bids.size() == 1 || book.asks.size() == 1) return 0.0;
    return safe_midpoint(side_slope(book.bids, mid, false), side_slope(book.asks, mid, true));
}

double DepthSlope::update(const OrderBookSnapshot& book) {
    ready_ = true;
    return depth_slope_step(book);
}

}  // namespace tavelo
