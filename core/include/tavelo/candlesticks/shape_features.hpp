// Four one-bar measures of a candle's shape, for use as features:
//   CloseVsOpen   (close - open) / open, 0 when open = 0;
//   HighLowRange  (high - low) / close, 0 when close = 0;
//   BodySizePct   body / range, 0 when range = 0 (a fraction, not a percent);
//   WickRatio     (upper shadow - lower shadow) / range, 0 when range = 0.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct CloseVsOpenRule {
    static constexpr const char* NAME = "CloseVsOpen";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};
struct HighLowRangeRule {
    static constexpr const char* NAME = "HighLowRange";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};
struct BodySizePctRule {
    static constexpr const char* NAME = "BodySizePct";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};
struct WickRatioRule {
    static constexpr const char* NAME = "WickRatio";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};

using CloseVsOpen = CandlePattern<CloseVsOpenRule>;
using HighLowRange = CandlePattern<HighLowRangeRule>;
using BodySizePct = CandlePattern<BodySizePctRule>;
using WickRatio = CandlePattern<WickRatioRule>;

}  // namespace tavelo
