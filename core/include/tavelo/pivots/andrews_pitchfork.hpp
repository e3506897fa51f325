// Andrews pitchfork: pivots are bars whose high (or low) is the strict extreme
// of a centred window of 2s + 1 bars; the last three alternating pivots span a
// median line from the oldest through the midpoint of the other two, and two
// parallels through those two, all read at the newest bar.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

class AndrewsPitchfork {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";
    using Fork = std::array<double, 3>;  // median, upper, lower

    static Result<AndrewsPitchfork> create(std::uint64_t strength);

    // (median, upper, lower) once three pivots are held; only high and low are read.
    std::optional<Fork> update(const Candle& c) { return step(c.high, c.low); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);

    void reset();
    const char* name() const { return "AndrewsPitchfork"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 2 * strength_ + 1; }

private:
    struct Pivot {
        double index;  // bar index since construction or reset
        double price;  // the high of a pivot high, the low of a pivot low
        bool high;
    };

    explicit AndrewsPitchfork(std::uint64_t s) : strength_(s), window_(2 * s + 1) {
        pivots_.reserve(4);
    }
    std::optional<Fork> step(double high, double low);

    std::uint64_t strength_;
    FixedRing<std::pair<double, double>> window_;  // (high, low) of the last 2s + 1 bars
    std::vector<Pivot> pivots_;                    // at most 3, oldest first, alternating
    std::uint64_t count_ = 0;                      // bars stepped
    std::optional<Fork> last_;
};

}  // namespace tavelo
