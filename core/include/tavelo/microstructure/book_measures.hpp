// Measures of one order-book snapshot: size imbalances (best level, first N
// levels, whole book), the quoted spread in basis points, the microprice and
// the depth slope. None keeps history: each is ready after its first valid
// snapshot, and its answer depends on that snapshot alone.
#pragma once

#include <cstdint>
#include <span>

#include "tavelo/blocks/order_book.hpp"
#include "tavelo/error.hpp"

namespace tavelo {

// What the snapshot measures share: readiness set by every valid snapshot,
// and the batch of snapshots. Self supplies create, update and name.
template <class Self>
class BookMeasure {
public:
    void batch(std::span<const OrderBookSnapshot> books, std::span<double> out) {
        order_book_batch(static_cast<Self&>(*this), books, out);
    }
    void reset() { ready_ = false; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

protected:
    bool ready_ = false;
};

// (B - A) / (B + A) of resting bid size B and ask size A; 0.0 when no size rests.
double size_imbalance(double bid_size, double ask_size);

class OrderBookImbalanceTop1 : public BookMeasure<OrderBookImbalanceTop1> {
public:
    static Result<OrderBookImbalanceTop1> create() { return OrderBookImbalanceTop1(); }
    double update(const OrderBookSnapshot& book);
    const char* name() const { return "OrderBookImbalanceTop1"; }
};

class OrderBookImbalanceFull : public BookMeasure<OrderBookImbalanceFull> {
public:
    static Result<OrderBookImbalanceFull> create() { return OrderBookImbalanceFull(); }
    double update(const OrderBookSnapshot& book);
    const char* name() const { return "OrderBookImbalanceFull"; }
};

class OrderBookImbalanceTopN : public BookMeasure<OrderBookImbalanceTopN> {
public:
    static Result<OrderBookImbalanceTopN> create(std::uint64_t levels);
    double update(const OrderBookSnapshot& book);
    const char* name() const { return "OrderBookImbalanceTopN"; }
    std::uint64_t levels() const { return levels_; }

private:
    explicit OrderBookImbalanceTopN(std::uint64_t levels) : levels_(levels) {}
    std::uint64_t levels_;
};

class QuotedSpread : public BookMeasure<QuotedSpread> {
public:
    static Result<QuotedSpread> create() { return QuotedSpread(); }
    double update(const OrderBookSnapshot& book);
    const char* name() const { return "QuotedSpread"; }
};

class Microprice : public BookMeasure<Microprice> {
public:
    static Result<Microprice> create() { return Microprice(); }
    double update(const OrderBookSnapshot& book);
    const char* name() const { return "Microprice"; }
};

class DepthSlope : public BookMeasure<DepthSlope> {
public:
    static Result<DepthSlope> create() { return DepthSlope(); }
    double update(const OrderBookSnapshot& book);
    const char* name() const { return "DepthSlope"; }
};

// How fast resting size accumulates with distance from the mid: the safe
// midpoint of the least-squares slopes of cumulative size against distance on
// the two sides; 0.0 when either side has a single level.
double depth_slope_step(const OrderBookSnapshot& book);

}  // namespace tavelo
