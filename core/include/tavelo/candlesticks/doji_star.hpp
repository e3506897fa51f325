// DojiStar: a long candle followed by a doji whose body lies strictly beyond
// the long candle's close, in that candle's direction. After a long bearish
// bar a doji wholly below its close answers +1; after a long bullish bar a
// doji wholly above its close answers -1; otherwise 0. Two bars.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct DojiStarRule {
    static constexpr const char* NAME = "DojiStar";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using DojiStar = CandlePattern<DojiStarRule>;

}  // namespace tavelo
