// Murrey math lines: the range of the last n bars (highest high to lowest low)
// split into eighths, answered as the nine lines from the top (8/8) down to
// the bottom (0/8).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

class MurreyMathLines {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";
    using Lines = std::array<double, 9>;

    static Result<MurreyMathLines> create(std::uint64_t period);

    // (mm8_8, ..., mm0_8) once n bars are held; only high and low are read.
    std::optional<Lines> update(const Candle& c) { return step(c.high, c.low); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);

    void reset();
    const char* name() const { return "MurreyMathLines"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

private:
    explicit MurreyMathLines(std::uint64_t n) : period_(n), highs_(n), lows_(n) {}
    std::optional<Lines> step(double high, double low);

    std::uint64_t period_;
    FixedRing<double> highs_;
    FixedRing<double> lows_;
    std::optional<Lines> last_;
};

}  // namespace tavelo
