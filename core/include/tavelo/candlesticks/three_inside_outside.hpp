// Two-bar formations confirmed or completed by a third bar.
//   ThreeInside   a smaller opposite body inside bar 1's body, then a bar
//                 closing beyond bar 1's open: +1 up, -1 down;
//   ThreeOutside  a larger opposite body covering bar 1's body, then a bar
//                 closing beyond bar 2's close: +1 up, -1 down;
//   TwoCrows      a bearish bar above a bullish one, then a bearish bar opening
//                 inside bar 2's body and closing inside bar 1's: -1 only.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct ThreeInsideRule {
    static constexpr const char* NAME = "ThreeInside";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct ThreeOutsideRule {
    static constexpr const char* NAME = "ThreeOutside";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct TwoCrowsRule {
    static constexpr const char* NAME = "TwoCrows";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using ThreeInside = CandlePattern<ThreeInsideRule>;
using ThreeOutside = CandlePattern<ThreeOutsideRule>;
using TwoCrows = CandlePattern<TwoCrowsRule>;

}  // namespace tavelo
