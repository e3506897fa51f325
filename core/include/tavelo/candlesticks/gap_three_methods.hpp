// Gap three methods, two mirror-image continuation patterns.
//   UpsideGapThreeMethods    two bullish bars with a gap between their bodies,
//                            then a bearish bar opening inside bar 2's body and
//                            closing inside bar 1's body: +1 only;
//   DownsideGapThreeMethods  the same with colours and directions reversed: -1.
// Every comparison is strict.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct UpsideGapThreeMethodsRule {
    static constexpr const char* NAME = "UpsideGapThreeMethods";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct DownsideGapThreeMethodsRule {
    static constexpr const char* NAME = "DownsideGapThreeMethods";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using UpsideGapThreeMethods = CandlePattern<UpsideGapThreeMethodsRule>;
using DownsideGapThreeMethods = CandlePattern<DownsideGapThreeMethodsRule>;

}  // namespace tavelo
