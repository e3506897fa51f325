// One executed trade, its validation, and the update/batch contract that every
// trade-flow class shares.
//
// A trade has a finite positive price, a finite size that is not negative
// (-0.0 included) and a side; the classes that compare it with the quote
// midpoint also take a finite positive mid. Every field is validated, also one
// that the class does not read.
//
// A class derives from TradeInput<Self> (or QuotedTradeInput<Self>) and
// supplies `OptDouble step(const Trade&)`; the base gives it the
// validating `update` and the row-by-row `batch`, which stops at the first
// invalid row after applying the rows before it.
#pragma once

#include <cmath>
#include <cstddef>
#include <span>
#include <type_traits>

#include "tavelo/error.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct Trade {
    double price;
    double size;
    bool is_buy;
    double mid;  // the quote midpoint; 0 for the classes that take none

    // +1 for a buy, -1 for a sell.
    double sign() const { return is_buy ? 1.0 : -1.0; }
    // The size for a buy, the size with its sign flipped for a sell.
    double signed_size() const { return is_buy ? size : -size; }
};

inline bool trade_positive(double x) { return std::isfinite(x) && x > 0.0; }

inline Result<Trade> make_trade(double price, double size, bool is_buy) {
    if (!trade_positive(price))
        return fail(CoreError::invalid_trade("trade price must be finite and positive"));
    if (!(std::isfinite(size) && !(size < 0.0)))
        return fail(CoreError::invalid_trade("trade size must be finite and non-negative"));
    return Trade{price, size, is_buy, 0.0};
}

inline Result<Trade> make_quoted_trade(double price, double size, bool is_buy, double mid) {
    auto t = make_trade(price, size, is_buy);
    if (!t) return t;
    if (!trade_positive(mid))
        return fail(CoreError::invalid_trade("trade-quote mid must be finite and positive"));
    t->mid = mid;
    return t;
}

// A float answer, or NaN where the step answers none.
inline double trade_value(const OptDouble& v) { return v ? *v : MISSING; }

template <class Self>
class TradeInput {
public:
    Result<OptDouble> update(double price, double size, bool is_buy) {
        auto t = make_trade(price, size, is_buy);
        if (!t) return fail(t.error());
        return self().step(*t);
    }

    Result<void> batch(std::span<const double> price, std::span<const double> size,
                       std::span<const bool> is_buy, std::span<double> out) {
        check_batch_lengths(price.size(), out.size());
        check_batch_lengths(size.size(), out.size());
        check_batch_lengths(is_buy.size(), out.size());
        for (std::size_t i = 0; i < price.size(); ++i) {
            auto t = make_trade(price[i], size[i], is_buy[i]);
            if (!t) return fail(t.error());
            out[i] = trade_value(self().step(*t));
        }
        return {};
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

template <class Self>
class QuotedTradeInput {
public:
    Result<OptDouble> update(double price, double size, bool is_buy, double mid) {
        auto t = make_quoted_trade(price, size, is_buy, mid);
        if (!t) return fail(t.error());
        return self().step(*t);
    }

    Result<void> batch(std::span<const double> price, std::span<const double> size,
                       std::span<const bool> is_buy, std::span<const double> mid,
                       std::span<double> out) {
        check_batch_lengths(price.size(), out.size());
        check_batch_lengths(size.size(), out.size());
        check_batch_lengths(is_buy.size(), out.size());
        check_batch_lengths(mid.size(), out.size());
        for (std::size_t i = 0; i < price.size(); ++i) {
            auto t = make_quoted_trade(price[i], size[i], is_buy[i], mid[i]);
            if (!t) return fail(t.error());
            out[i] = trade_value(self().step(*t));
        }
        return {};
    }

private:
    Self& self() { return static_cast<Self&>(*this); }
};

}  // namespace tavelo
