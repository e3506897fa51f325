// Three-bar patterns around a gap between the bodies of the first two bars.
//   GapSideBySideWhite  two bullish bars of similar body opening at about the
//                       same level, bar 2's body clear of bar 1's: above (+1)
//                       or below (-1);
//   TasukiGap           two bars of one colour with a gap between bar 1's close
//                       and bar 2's open, then a bar of the other colour opening
//                       inside bar 2's body and closing inside the gap: +1 up,
//                       -1 down (bar 1's colour picks the form);
//   UpsideGapTwoCrows   a bullish bar, a bearish bar whose body gaps above it,
//                       a bearish bar engulfing bar 2's body and closing above
//                       bar 1's close: -1 only.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct GapSideBySideWhiteRule {
    static constexpr const char* NAME = "GapSideBySideWhite";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct TasukiGapRule {
    static constexpr const char* NAME = "TasukiGap";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct UpsideGapTwoCrowsRule {
    static constexpr const char* NAME = "UpsideGapTwoCrows";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using GapSideBySideWhite = CandlePattern<GapSideBySideWhiteRule>;
using TasukiGap = CandlePattern<TasukiGapRule>;
using UpsideGapTwoCrows = CandlePattern<UpsideGapTwoCrowsRule>;

}  // namespace tavelo
