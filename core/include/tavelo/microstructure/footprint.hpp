// Footprint: traded volume by price level and side. Every trade lands in the
// level of width `tick_size` its price rounds to (halves away from zero) and
// adds its size to that level's sell or buy volume; every trade answers the
// whole footprint, one (level price, sell volume, buy volume) row per level in
// ascending price order.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

#include "tavelo/blocks/trade.hpp"
#include "tavelo/error.hpp"

namespace tavelo {

// Row-major (level price, sell volume, buy volume) rows.
using FootprintRows = std::vector<double>;

class Footprint {
public:
    static constexpr std::size_t COLUMNS = 3;

    static Result<Footprint> create(double tick_size);

    Result<FootprintRows> update(double price, double size, bool is_buy);
    // One footprint per row, each the whole footprint right after that trade;
    // stops at the first invalid row, after applying the rows before it.
    Result<void> batch(std::span<const double> price, std::span<const double> size,
                       std::span<const bool> is_buy, std::vector<FootprintRows>& out);
    void reset() {
        levels_.clear();
        ready_ = false;
    }
    const char* name() const { return "Footprint"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }
    double tick_size() const { return tick_; }

    // The level key of a price: price / tick_size rounded half away from zero,
    // saturating at the largest signed 64-bit value.
    std::int64_t level_key(double price) const;

private:
    explicit Footprint(double tick) : tick_(tick) {}
    void footprint_step(const Trade& t);
    FootprintRows rows() const;

    double tick_;
    std::map<std::int64_t, std::pair<double, double>> levels_;  // key -> (sell, buy)
    bool ready_ = false;
};

}  // namespace tavelo
