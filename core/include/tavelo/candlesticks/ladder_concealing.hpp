// Two bullish reversals that look further back than three bars.
//   LadderBottom           (5 bars) three bearish bars stepping down, a fourth
//                          bearish bar with an upper shadow, and a bullish bar
//                          opening above bar 4's open and closing above its high;
//   ConcealingBabySwallow  (4 bars) two bearish marubozu bars (shadows at most
//                          5 % of the range), a bearish bar opening below bar 2's
//                          close with its high above it, and a bearish bar
//                          engulfing bar 3 whole, shadows included.
// Both answer +1 or 0.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct LadderBottomRule {
    static constexpr const char* NAME = "LadderBottom";
    static constexpr std::size_t BARS = 5;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct ConcealingBabySwallowRule {
    static constexpr const char* NAME = "ConcealingBabySwallow";
    static constexpr std::size_t BARS = 4;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using LadderBottom = CandlePattern<LadderBottomRule>;
using ConcealingBabySwallow = CandlePattern<ConcealingBabySwallowRule>;

}  // namespace tavelo
