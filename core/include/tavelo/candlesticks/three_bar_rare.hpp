// Three-bar patterns of rarer shapes.
//   Tristar           three dojis whose middle one stands apart from the first:
//                     -1 top, +1 bottom;
//   TowerTopBottom    a long bar, a small bar and a long bar of the other colour
//                     (ratios as divisions body / range): -1 top, +1 bottom;
//   UniqueThreeRiver  a long bearish bar, a bearish bar with a lower low and a
//                     small bullish bar below bar 2's close: +1 only;
//   StickSandwich     two bearish bars with closes equal within a tenth of bar
//                     1's range around a bullish bar trading above the first
//                     close: +1 only.
// The readiness of Tristar and TowerTopBottom is their last answer being
// present, which is the frame's ready flag: set on the third valid bar, cleared
// only by reset.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct TristarRule {
    static constexpr const char* NAME = "Tristar";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct TowerTopBottomRule {
    static constexpr const char* NAME = "TowerTopBottom";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct UniqueThreeRiverRule {
    static constexpr const char* NAME = "UniqueThreeRiver";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct StickSandwichRule {
    static constexpr const char* NAME = "StickSandwich";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using Tristar = CandlePattern<TristarRule>;
using TowerTopBottom = CandlePattern<TowerTopBottomRule>;
using UniqueThreeRiver = CandlePattern<UniqueThreeRiverRule>;
using StickSandwich = CandlePattern<StickSandwichRule>;

}  // namespace tavelo
