// Vortex: the positive and negative vortex indicators. Over the last n bars
// that had a previous bar, VI+ = sum |high - previous low| / sum TR and
// VI- = sum |low - previous high| / sum TR (both 0.0 when the TR sum is 0).
#pragma once

#include <array>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

struct VortexState {
    std::optional<Candle> prev_candle;
    std::optional<std::array<double, 2>> last_value;  // (VI+, VI-)
    FixedRing<std::array<double, 3>> window;          // (VM+, VM-, TR) of the last n bars
    std::uint64_t period;
    // Running sums of the three columns; all terms are non-negative.
    std::array<GuardedSum, 3> sums{};

    explicit VortexState(std::uint64_t n) : window(static_cast<std::size_t>(n)), period(n) {}
    void reset() {
        prev_candle.reset();
        last_value.reset();
        window.clear();
        for (GuardedSum& g : sums) g.reset();
    }
};

std::optional<std::array<double, 2>> vortex_update(VortexState& s, const Candle& c);

class Vortex {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<Vortex> create(std::uint64_t period);

    // The candle is validated by the caller.
    std::optional<std::array<double, 2>> update(const Candle& c) { return vortex_update(s_, c); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "Vortex"; }
    bool is_ready() const { return s_.last_value.has_value(); }
    std::uint64_t warmup_period() const { return s_.period + 1; }

    std::uint64_t period() const { return s_.period; }

private:
    explicit Vortex(std::uint64_t n) : s_(n) {}
    VortexState s_;
};

}  // namespace tavelo
