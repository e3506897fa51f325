// Three-bar reversals whose middle bar is a star: a small body set apart from
// the bar before it.
//   MorningEveningStar  star body at most half of each other body, bar 3
//                       closing more than 0.3 of bar 1's body back: +1 morning
//                       (after a bearish bar), -1 evening (after a bullish bar);
//   MorningDojiStar     long bearish bar, doji whose body gaps below bar 1's
//                       close and below bar 3's body, bullish bar 3 closing
//                       beyond `penetration` of bar 1's body: +1 only;
//   EveningDojiStar     its mirror: -1 only;
//   AbandonedBaby       a doji in proportion to its price (`tolerance`)
//                       isolated by gaps between shadows: +1 bottom, -1 top.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

struct MorningEveningStarRule {
    static constexpr const char* NAME = "MorningEveningStar";
    static constexpr std::size_t BARS = 3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct MorningDojiStarRule {
    static constexpr const char* NAME = "MorningDojiStar";
    static constexpr std::size_t BARS = 3;
    double penetration = 0.3;  // how far bar 3 closes into bar 1's body
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct EveningDojiStarRule {
    static constexpr const char* NAME = "EveningDojiStar";
    static constexpr std::size_t BARS = 3;
    double penetration = 0.3;
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

struct AbandonedBabyRule {
    static constexpr const char* NAME = "AbandonedBaby";
    static constexpr std::size_t BARS = 3;
    double tolerance = 0.001;  // the star's body against its price level
    double operator()(std::span<const Candle> prev, const Candle& cur) const;
};

using MorningEveningStar = CandlePattern<MorningEveningStarRule>;
using MorningDojiStar = CandlePattern<MorningDojiStarRule>;
using EveningDojiStar = CandlePattern<EveningDojiStarRule>;
using AbandonedBaby = CandlePattern<AbandonedBabyRule>;

}  // namespace tavelo
