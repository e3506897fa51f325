// Kicking patterns: two full-bodied candles (body >= 0.95 of a positive range)
// of opposite colour with a gap between them.
//   Kicking          the colour of the current candle;
//   KickingByLength  the colour of the longer body (the previous one on a tie).
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

// range > 0 and body >= 0.95 * range.
bool full_body(const Candle& c);

struct KickingRule {
    static constexpr const char* NAME = "Kicking";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};
struct KickingByLengthRule {
    static constexpr const char* NAME = "KickingByLength";
    static constexpr std::size_t BARS = 2;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using Kicking = CandlePattern<KickingRule>;
using KickingByLength = CandlePattern<KickingByLengthRule>;

}  // namespace tavelo
