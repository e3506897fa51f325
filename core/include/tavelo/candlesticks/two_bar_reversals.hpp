// Two-bar reversals: the current candle against the one before it.
//   Engulfing          the current body strictly larger, covering the previous one;
//   Harami             the current body strictly smaller, inside the previous one;
//   HaramiCross        a doji inside the previous body after a non-doji;
//   PiercingDarkCloud  opening beyond the previous extreme, closing past its
//                      body midpoint;
//   Tweezer            equal lows (+1, tested first) or equal highs (-1) within
//                      a relative tolerance of 0.001.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct EngulfingRule {
    static constexpr const char* NAME = "Engulfing";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct HaramiRule {
    static constexpr const char* NAME = "Harami";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct HaramiCrossRule {
    static constexpr const char* NAME = "HaramiCross";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct PiercingDarkCloudRule {
    static constexpr const char* NAME = "PiercingDarkCloud";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct TweezerRule {
    static constexpr const char* NAME = "Tweezer";
    static constexpr std::size_t BARS = 2;
    double tolerance = 0.001;  // relative to the larger magnitude of the two lows (highs)
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using Engulfing = CandlePattern<EngulfingRule>;
using Harami = CandlePattern<HaramiRule>;
using HaramiCross = CandlePattern<HaramiCrossRule>;
using PiercingDarkCloud = CandlePattern<PiercingDarkCloudRule>;
using Tweezer = CandlePattern<TweezerRule>;

}  // namespace tavelo
