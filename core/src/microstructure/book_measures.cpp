#include "tavelo/microstructure/book_measures.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

namespace {

double mid_of(const OrderBookSnapshot& book) {
    return safe_midpoint(book.best_bid(), book.best_ask());
}

// Sum of the sizes of the first `count` levels, best first, from 0, each
// size times `scale` (a power of two; 1 leaves them as they are).
double side_size(const std::vector<BookLevel>& side, std::size_t count, double scale = 1.0) {
    double s = 0.0;
    for (std::size_t i = 0; i < count; ++i) s = s + side[i].size * scale;
    return s;
}

// Sizes near the float maximum sum beyond it: such sides are summed from
// sizes scaled by this (exact for every size that can move the answer).
constexpr double SIZE_SCALE = 0x1p-64;

// The imbalance of the first nb bid sizes against the first na ask sizes.
double sides_imbalance(const OrderBookSnapshot& book, std::size_t nb, std::size_t na) {
    const double b = side_size(book.bids, nb);
    const double a = side_size(book.asks, na);
    if (std::isfinite(b) && std::isfinite(a)) return size_imbalance(b, a);
    return size_imbalance(side_size(book.bids, nb, SIZE_SCALE),
                          side_size(book.asks, na, SIZE_SCALE));
}

struct SlopeParts {
    double numerator;
    double denominator;
};

// The least-squares sums of cumulative size y against distance x from the
// mid, over every level of one side (x = p - mid for asks, mid - p for bids),
// taken in level order from 0, with x times 2^-ex and the sizes times 2^-ey.
SlopeParts slope_parts(const std::vector<BookLevel>& side, double mid, bool asks, int ex,
                       int ey) {
    const double n = static_cast<double>(side.size());
    double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
    double y = 0.0;
    for (std::size_t i = 0; i < side.size(); ++i) {
        double x = asks ? side[i].price - mid : mid - side[i].price;
        double size = side[i].size;
        if (ex != 0) x = std::ldexp(x, -ex);
        if (ey != 0) size = std::ldexp(size, -ey);
        y = i == 0 ? size : y + size;
        sx = sx + x;
        sy = sy + y;
        sxy = sxy + x * y;
        sxx = sxx + x * x;
    }
    return {n * sxy - sx * sy, n * sxx - sx * sx};
}

// Least-squares slope of cumulative size against distance from the mid over
// one side; 0.0 when the denominator is exactly 0. Sizes or distances whose
// sums leave the float range (or whose squares vanish below it) are brought
// near 1 by powers of two, the slope scaled back.
double side_slope(const std::vector<BookLevel>& side, double mid, bool asks) {
    const SlopeParts p = slope_parts(side, mid, asks, 0, 0);
    const bool in_range = std::isfinite(p.numerator) && std::isfinite(p.denominator);
    if (in_range && p.denominator != 0.0) {
        const double v = p.numerator / p.denominator;
        if (std::isfinite(v)) return v;
    }
    double far = 0.0, big = 0.0;
    for (const BookLevel& l : side) {
        far = std::fmax(far, std::fabs(asks ? l.price - mid : mid - l.price));
        big = std::fmax(big, l.size);
    }
    if (far == 0.0 || big == 0.0) return 0.0;
    const int ex = std::ilogb(far);
    const int ey = std::ilogb(big);
    const SlopeParts q = slope_parts(side, mid, asks, ex, ey);
    if (q.denominator == 0.0) return 0.0;
    return std::ldexp(q.numerator / q.denominator, ey - ex);
}

}  // namespace

double size_imbalance(double bid_size, double ask_size) {
    const double total = bid_size + ask_size;
    if (total <= 0.0) return 0.0;
    // Two sizes whose sum overflows: their halves.
    if (!std::isfinite(total)) return (bid_size * 0.5 - ask_size * 0.5) / (bid_size * 0.5 + ask_size * 0.5);
    return (bid_size - ask_size) / total;
}

double OrderBookImbalanceTop1::update(const OrderBookSnapshot& book) {
    ready_ = true;
    return size_imbalance(book.bids[0].size, book.asks[0].size);
}

double OrderBookImbalanceFull::update(const OrderBookSnapshot& book) {
    ready_ = true;
    return sides_imbalance(book, book.bids.size(), book.asks.size());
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
    return sides_imbalance(book, take(book.bids), take(book.asks));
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
    const double v = (qb * book.best_ask() + book.best_bid() * qa) / s;
    if (std::isfinite(v) && s >= DBL_MIN) return v;
    // Prices or sizes whose products leave the float range: the bid moved
    // toward the ask by the bid size's share, the sizes brought near 1.
    const int e = std::ilogb(std::fmax(qb, qa));
    const double wb = std::ldexp(qb, -e);
    const double wa = std::ldexp(qa, -e);
    return book.best_bid() + (book.best_ask() - book.best_bid()) * (wb / (wb + wa));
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
