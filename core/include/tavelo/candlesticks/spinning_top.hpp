// Indecision candles: a small body between two long shadows.
//   SpinningTop  the body sign when the body is at most 0.3 of the range and
//                each shadow is at least twice the body (no body: 0);
//   HighWave     +1 when each shadow is at least 0.4 of the range.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct SpinningTopRule {
    static constexpr const char* NAME = "SpinningTop";
    static constexpr std::size_t BARS = 1;
    double body_limit = 0.3;  // the largest body as a fraction of the range
    double operator()(const Candle& c) const;
};
struct HighWaveRule {
    static constexpr const char* NAME = "HighWave";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};

using SpinningTop = CandlePattern<SpinningTopRule>;
using HighWave = CandlePattern<HighWaveRule>;

}  // namespace tavelo
