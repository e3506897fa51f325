// The common doji test of the candlestick classes: a candle is a doji when it
// has a range (high > low) and its body is at most a tenth of that range,
// compared as body <= 0.1 * range (a body of exactly a tenth passes). Used by
// the doji detectors themselves and by every pattern that asks for a doji bar.
#pragma once

#include <cmath>

#include "tavelo/candle.hpp"

namespace tavelo {

inline constexpr double DOJI_BODY_FRACTION = 0.1;

inline bool doji_test(const Candle& c) {
    const double range = c.high - c.low;
    return range > 0.0 && std::fabs(c.close - c.open) <= DOJI_BODY_FRACTION * range;
}

}  // namespace tavelo
