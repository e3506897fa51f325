// Patterns over the current bar and three or four bars before it.
//   ThreeLineStrike      (4 bars) three bars of one colour stepping one way,
//                        each opening inside the body before it, then a bar of
//                        the other colour that wipes them out: +1 / -1;
//   Breakaway            (5 bars) a gap away from bar 1, two bars extending the
//                        move, and a bar of the other colour closing back
//                        inside the gap: +1 / -1;
//   MatHold              (5 bars) a long bullish bar, three small bars whose
//                        lows hold above a floor `penetration` of bar 1's body
//                        below its close (bar 2's body above bar 1's close),
//                        then a bullish bar closing above every earlier high: +1;
//   RisingThreeMethods   (5 bars) a long bullish bar, three small bearish bars
//                        with falling closes overlapping its range, a long
//                        bullish bar closing above bar 1's close: +1;
//   FallingThreeMethods  its mirror: -1.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct ThreeLineStrikeRule {
    static constexpr const char* NAME = "ThreeLineStrike";
    static constexpr std::size_t BARS = 4;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct BreakawayRule {
    static constexpr const char* NAME = "Breakaway";
    static constexpr std::size_t BARS = 5;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct MatHoldRule {
    static constexpr const char* NAME = "MatHold";
    static constexpr std::size_t BARS = 5;
    double penetration = 0.5;  // where the floor lies below bar 1's close
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct RisingThreeMethodsRule {
    static constexpr const char* NAME = "RisingThreeMethods";
    static constexpr std::size_t BARS = 5;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct FallingThreeMethodsRule {
    static constexpr const char* NAME = "FallingThreeMethods";
    static constexpr std::size_t BARS = 5;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using ThreeLineStrike = CandlePattern<ThreeLineStrikeRule>;
using Breakaway = CandlePattern<BreakawayRule>;
using MatHold = CandlePattern<MatHoldRule>;
using RisingThreeMethods = CandlePattern<RisingThreeMethodsRule>;
using FallingThreeMethods = CandlePattern<FallingThreeMethodsRule>;

}  // namespace tavelo
