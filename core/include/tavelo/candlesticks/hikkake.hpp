// The inside-bar breakouts, answered on the breaking bar itself (no
// confirmation window); a break downwards is +1, upwards -1.
//   Hikkake          (3 bars): bar 2 strictly inside bar 1; bar 3 makes a lower
//                    high and a lower low than bar 2 (+1) or a higher high and a
//                    higher low (-1).
//   HikkakeModified  (4 bars): bar 2 strictly inside bar 1 and bar 3 strictly
//                    inside bar 2; bar 4 breaks bar 3 downwards after bar 2
//                    closed in the lowest fifth of its range (+1), or upwards
//                    after it closed in the highest fifth (-1).
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct HikkakeRule {
    static constexpr const char* NAME = "Hikkake";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct HikkakeModifiedRule {
    static constexpr const char* NAME = "HikkakeModified";
    static constexpr std::size_t BARS = 4;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using Hikkake = CandlePattern<HikkakeRule>;
using HikkakeModified = CandlePattern<HikkakeModifiedRule>;

}  // namespace tavelo
