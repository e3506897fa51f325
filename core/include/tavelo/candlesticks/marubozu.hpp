// Long candles with little or no shadow, signed by the candle's colour.
//   Marubozu         both shadows at most 0.05 of the range, any non-zero body;
//   OpeningMarubozu  body at least 0.7 of the range, opening-side shadow <= 0.05;
//   ClosingMarubozu  body at least 0.7 of the range, closing-side shadow <= 0.05;
//   BeltHold         body at least half the range, opening-side shadow <= 0.05.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct MarubozuRule {
    static constexpr const char* NAME = "Marubozu";
    static constexpr std::size_t BARS = 1;
    double shadow_limit = 0.05;  // the longest shadow as a fraction of the range
    double operator()(const Candle& c) const;
};
struct OpeningMarubozuRule {
    static constexpr const char* NAME = "OpeningMarubozu";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};
struct ClosingMarubozuRule {
    static constexpr const char* NAME = "ClosingMarubozu";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};
struct BeltHoldRule {
    static constexpr const char* NAME = "BeltHold";
    static constexpr std::size_t BARS = 1;
    double shadow_limit = 0.05;  // the longest opening-side shadow as a fraction of the range
    double operator()(const Candle& c) const;
};

using Marubozu = CandlePattern<MarubozuRule>;
using OpeningMarubozu = CandlePattern<OpeningMarubozuRule>;
using ClosingMarubozu = CandlePattern<ClosingMarubozuRule>;
using BeltHold = CandlePattern<BeltHoldRule>;

}  // namespace tavelo
