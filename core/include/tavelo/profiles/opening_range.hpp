// Ranges fixed from the first bars after construction or reset: the opening
// range (with the close's distance from its midpoint) and the initial balance.
// Once `period` bars have been taken the range locks until reset.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"

namespace tavelo {

// The range of the first `period` bars, frozen afterwards.
struct LockingRange {
    std::uint64_t period = 1;
    std::uint64_t bar_count = 0;
    double high = -std::numeric_limits<double>::infinity();
    double low = std::numeric_limits<double>::infinity();
    bool locked = false;

    void take(double h, double l);
    void reset();
    double midpoint() const;
};

class OpeningRange {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";
    static Result<OpeningRange> create(std::uint64_t period);
    // (range high, range low, close minus the range's midpoint).
    std::array<double, 3> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { range_.reset(); }
    const char* name() const { return "OpeningRange"; }
    bool is_ready() const { return range_.bar_count > 0; }
    bool is_locked() const { return range_.locked; }
    std::uint64_t warmup_period() const { return 1; }
    std::uint64_t period() const { return range_.period; }

private:
    LockingRange range_;
};

class InitialBalance {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";
    static Result<InitialBalance> create(std::uint64_t period);
    // (range high, range low).
    std::array<double, 2> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() { range_.reset(); }
    const char* name() const { return "InitialBalance"; }
    bool is_ready() const { return range_.bar_count > 0; }
    bool is_locked() const { return range_.locked; }
    std::uint64_t warmup_period() const { return 1; }
    std::uint64_t period() const { return range_.period; }

private:
    LockingRange range_;
};

}  // namespace tavelo
