// Small-bodied candles with one long shadow; colour plays no part.
//   Hammer / HangingMan           upper shadow <= body, lower shadow >= 2 body
//                                 (+1 / -1);
//   InvertedHammer / ShootingStar lower shadow <= body, upper shadow >= 2 body
//                                 (+1 / -1);
//   Takuri                        +1: body <= 0.1, upper shadow <= 0.05 and
//                                 lower shadow >= 0.7 of the range.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

// The hammer shape: a body, upper shadow <= body and 2 body <= lower shadow.
bool hammer_shape(const Candle& c);
// The inverted shape: a body, lower shadow <= body and 2 body <= upper shadow.
bool inverted_hammer_shape(const Candle& c);

struct HammerRule {
    static constexpr const char* NAME = "Hammer";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const {
        return hammer_shape(c) ? PATTERN_BULLISH : PATTERN_ABSENT;
    }
};
struct HangingManRule {
    static constexpr const char* NAME = "HangingMan";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const {
        return hammer_shape(c) ? PATTERN_BEARISH : PATTERN_ABSENT;
    }
};
struct InvertedHammerRule {
    static constexpr const char* NAME = "InvertedHammer";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const {
        return inverted_hammer_shape(c) ? PATTERN_BULLISH : PATTERN_ABSENT;
    }
};
struct ShootingStarRule {
    static constexpr const char* NAME = "ShootingStar";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const {
        return inverted_hammer_shape(c) ? PATTERN_BEARISH : PATTERN_ABSENT;
    }
};
struct TakuriRule {
    static constexpr const char* NAME = "Takuri";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};

using Hammer = CandlePattern<HammerRule>;
using HangingMan = CandlePattern<HangingManRule>;
using InvertedHammer = CandlePattern<InvertedHammerRule>;
using ShootingStar = CandlePattern<ShootingStarRule>;
using Takuri = CandlePattern<TakuriRule>;

}  // namespace tavelo
