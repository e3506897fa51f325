// Two-bar line patterns, judged on where the two closes or opens stand.
//   Counterattack    opposite colours, bodies >= half their ranges, closes
//                    within 0.05 of the mean range;
//   SeparatingLines  opposite colours opening together, the second opening at
//                    its own low (+1) or high (-1);
//   OnNeck, InNeck, Thrusting (-1 only)  a long bearish bar, then a bullish bar
//                    opening below its low and closing at that low, just into
//                    its body, or further in but below its body midpoint;
//   MatchingLow      (+1 only) two bearish bars with the same close;
//   HomingPigeon     (+1 only) a bearish body inside the previous bearish body.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct CounterattackRule {
    static constexpr const char* NAME = "Counterattack";
    static constexpr std::size_t BARS = 2;
    double tolerance = 0.05;  // of the mean of the two ranges
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct SeparatingLinesRule {
    static constexpr const char* NAME = "SeparatingLines";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct OnNeckRule {
    static constexpr const char* NAME = "OnNeck";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct InNeckRule {
    static constexpr const char* NAME = "InNeck";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct ThrustingRule {
    static constexpr const char* NAME = "Thrusting";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct MatchingLowRule {
    static constexpr const char* NAME = "MatchingLow";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct HomingPigeonRule {
    static constexpr const char* NAME = "HomingPigeon";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using Counterattack = CandlePattern<CounterattackRule>;
using SeparatingLines = CandlePattern<SeparatingLinesRule>;
using OnNeck = CandlePattern<OnNeckRule>;
using InNeck = CandlePattern<InNeckRule>;
using Thrusting = CandlePattern<ThrustingRule>;
using MatchingLow = CandlePattern<MatchingLowRule>;
using HomingPigeon = CandlePattern<HomingPigeonRule>;

}  // namespace tavelo
