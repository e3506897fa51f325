// RWI, the random walk index: for every lookback x = 2..n bars, the travel
// from the older bar to the current one over sqrt(x) times the mean true
// range of the x - 1 newest bars; the largest ratio makes the high line
// (newest high - older low) and the low line (older high - newest low).
// Both lines start at 0.0, so they are never negative.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

struct RwiState {
    std::optional<std::array<double, 2>> last_value;  // (high line, low line)
    FixedRing<Candle> candles;       // the last at most n candles, oldest first
    FixedRing<double> true_ranges;   // true ranges of those candles but the oldest (n - 1)
    std::vector<double> scratch;     // true_ranges laid out oldest first for the scan
    std::uint64_t period;            // n, 2..MAX_PERIOD

    explicit RwiState(std::uint64_t n)
        : candles(static_cast<std::size_t>(n)),
          true_ranges(static_cast<std::size_t>(n) - 1),
          period(n) {
        scratch.reserve(static_cast<std::size_t>(n));
    }
    void reset() {
        last_value.reset();
        candles.clear();
        true_ranges.clear();
        scratch.clear();
    }
};

std::optional<std::array<double, 2>> rwi_update(RwiState& s, const Candle& c);

class Rwi {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";
    static constexpr const char* MIN_PERIOD_MESSAGE = "RWI requires period >= 2";

    static Result<Rwi> create(std::uint64_t period);

    // The candle is validated by the caller.
    std::optional<std::array<double, 2>> update(const Candle& c) { return rwi_update(s_, c); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "RWI"; }
    bool is_ready() const { return s_.last_value.has_value(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }

private:
    explicit Rwi(std::uint64_t n) : s_(n) {}
    RwiState s_;
};

}  // namespace tavelo
