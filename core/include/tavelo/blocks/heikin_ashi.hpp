// The Heikin-Ashi rule: each candle becomes (ha_open, ha_high, ha_low,
// ha_close), where ha_open is the midpoint of the previous Heikin-Ashi open
// and close (of the candle's own open and close the first time) and ha_close
// is the mean of the four prices.
#pragma once

#include <array>
#include <cmath>
#include <optional>

#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

using HaCandle = std::array<double, 4>;  // ha_open, ha_high, ha_low, ha_close

struct HeikinAshiRule {
    std::optional<HaCandle> previous;

    void reset() { previous.reset(); }

    HaCandle step(double o, double h, double l, double c) {
        const double ha_open = previous ? safe_midpoint((*previous)[0], (*previous)[3])
                                        : safe_midpoint(o, c);
        const double sum = ((o + h) + l) + c;
        // Four large prices can sum beyond the float range although their mean
        // cannot: then the mean is taken from the quarters, so that one such
        // candle does not leave every later open infinite.
        const double ha_close = std::isfinite(sum)
                                    ? sum * 0.25
                                    : ((o * 0.25 + h * 0.25) + l * 0.25) + c * 0.25;
        const double ha_high = std::fmax(std::fmax(h, ha_open), ha_close);
        const double ha_low = std::fmin(std::fmin(l, ha_open), ha_close);
        const HaCandle out{ha_open, ha_high, ha_low, ha_close};
        previous = out;
        return out;
    }
};

}  // namespace tavelo
