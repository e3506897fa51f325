// Three bars moving one way bar after bar.
//   ThreeSoldiersOrCrows  three rising bullish bars (+1) or three falling
//                         bearish bars (-1), each opening inside the body
//                         before it (ends included);
//   IdenticalThreeCrows   three falling bearish bars, each opening at the close
//                         before it within `tolerance`: -1 only;
//   AdvanceBlock          three rising bullish bars with shrinking bodies and a
//                         growing upper shadow: -1 only;
//   StalledPattern        two long rising bullish bars and a small third bar
//                         opening near bar 2's close: -1 only;
//   ThreeStarsInSouth     three bearish bars shrinking into a small bar without
//                         shadows (within `tolerance`): +1 only.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct ThreeSoldiersOrCrowsRule {
    static constexpr const char* NAME = "ThreeSoldiersOrCrows";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct IdenticalThreeCrowsRule {
    static constexpr const char* NAME = "IdenticalThreeCrows";
    static constexpr std::size_t BARS = 3;
    double tolerance = 0.001;  // an open against the previous close
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct AdvanceBlockRule {
    static constexpr const char* NAME = "AdvanceBlock";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct StalledPatternRule {
    static constexpr const char* NAME = "StalledPattern";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct ThreeStarsInSouthRule {
    static constexpr const char* NAME = "ThreeStarsInSouth";
    static constexpr std::size_t BARS = 3;
    double tolerance = 0.001;  // bar 3's shadows against its price level
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using ThreeSoldiersOrCrows = CandlePattern<ThreeSoldiersOrCrowsRule>;
using IdenticalThreeCrows = CandlePattern<IdenticalThreeCrowsRule>;
using AdvanceBlock = CandlePattern<AdvanceBlockRule>;
using StalledPattern = CandlePattern<StalledPatternRule>;
using ThreeStarsInSouth = CandlePattern<ThreeStarsInSouthRule>;

}  // namespace tavelo
