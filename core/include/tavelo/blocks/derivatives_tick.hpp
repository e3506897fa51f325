// One derivatives reading and its validation, shared by every funding, basis,
// open-interest and positioning measure.
//
// A class fills the fields it takes from its own arguments and leaves the rest
// at their neutral values, which always pass the checks: so only the class's own
// fields can refuse a reading.
#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "tavelo/error.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct DerivativesTick {
    double funding_rate = 0.0;
    double mark_price = 1.0;
    double index_price = 1.0;
    double futures_price = 1.0;
    double open_interest = 0.0;
    double long_size = 0.0;
    double short_size = 0.0;
    double taker_buy_volume = 0.0;
    double taker_sell_volume = 0.0;
    double long_liquidation = 0.0;
    double short_liquidation = 0.0;
    double exchange_reserve = 0.0;  // not validated
};

inline constexpr const char* FUNDING_RATE_MESSAGE = "funding_rate must be finite";
inline constexpr const char* PRICES_MESSAGE =
    "mark_price, index_price and futures_price must be finite and positive";
inline constexpr const char* QUANTITIES_MESSAGE =
    "open interest, sizes, volumes and liquidations must be finite and non-negative";

// The checks group by group: funding rate, then prices, then quantities; the
// first failing group refuses the reading.
inline Result<void> validate_derivatives_tick(const DerivativesTick& t) {
    if (!finite(t.funding_rate)) return fail(CoreError::invalid_derivatives(FUNDING_RATE_MESSAGE));
    const auto price_ok = [](double p) { return finite(p) && p > 0.0; };
    if (!(price_ok(t.mark_price) && price_ok(t.index_price) && price_ok(t.futures_price)))
        return fail(CoreError::invalid_derivatives(PRICES_MESSAGE));
    // -0.0 passes like +0.0.
    const auto qty_ok = [](double q) { return finite(q) && q >= 0.0; };
    if (!(qty_ok(t.open_interest) && qty_ok(t.long_size) && qty_ok(t.short_size) &&
          qty_ok(t.taker_buy_volume) && qty_ok(t.taker_sell_volume) &&
          qty_ok(t.long_liquidation) && qty_ok(t.short_liquidation)))
        return fail(CoreError::invalid_derivatives(QUANTITIES_MESSAGE));
    return {};
}

namespace detail {
inline double reading_slot(double v) { return v; }
inline double reading_slot(const OptDouble& v) { return v ? *v : MISSING; }
}  // namespace detail

// The batch of a class fed one reading per row: row i of the columns goes
// through `update` in order; the first refused row ends the batch with its
// error, the rows before it staying fed. out holds one value per row (NaN where
// update answers none).
template <class Ind, class... Cols>
Result<void> readings_batch(Ind& ind, std::span<double> out, Cols... cols) {
    const std::size_t n = out.size();
    ((check_batch_lengths(cols.size(), n)), ...);
    for (std::size_t i = 0; i < n; ++i) {
        auto r = ind.update(cols[i]...);
        if (!r) return fail(r.error());
        out[i] = detail::reading_slot(*r);
    }
    return {};
}

}  // namespace tavelo
