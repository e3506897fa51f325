// The doji family: one-bar detectors of a candle whose body is at most a tenth
// of its range.
//   Doji            +1 for any doji; signed: +1 with the body in the top third
//                   of the range, -1 in the bottom third, 0 in between;
//   DragonflyDoji   +1: body at the top, lower shadow at least half the range;
//   GravestoneDoji  -1: body at the bottom, upper shadow at least half the range;
//   LongLeggedDoji  +1: both shadows at least 0.3 of the range;
//   RickshawMan     +1: long-legged with the body midpoint in the middle fifth.
#pragma once

#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

// Where the body midpoint sits in the range, 0 at the low and 1 at the high;
// range must be > 0.
inline double body_position(const Candle& c) {
    return (body_midpoint(c) - c.low) / candle_range(c);
}

struct DojiRule {
    static constexpr const char* NAME = "Doji";
    static constexpr std::size_t BARS = 1;
    double threshold = DOJI_BODY_FRACTION;  // the body limit as a fraction of the range
    bool is_signed = false;                 // answer the body's position as a sign
    double operator()(const Candle& c) const;
};
struct DragonflyDojiRule {
    static constexpr const char* NAME = "DragonflyDoji";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};
struct GravestoneDojiRule {
    static constexpr const char* NAME = "GravestoneDoji";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};
struct LongLeggedDojiRule {
    static constexpr const char* NAME = "LongLeggedDoji";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};
struct RickshawManRule {
    static constexpr const char* NAME = "RickshawMan";
    static constexpr std::size_t BARS = 1;
    double operator()(const Candle& c) const;
};

using Doji = CandlePattern<DojiRule>;
using DragonflyDoji = CandlePattern<DragonflyDojiRule>;
using GravestoneDoji = CandlePattern<GravestoneDojiRule>;
using LongLeggedDoji = CandlePattern<LongLeggedDojiRule>;
using RickshawMan = CandlePattern<RickshawManRule>;

// Doji(signed): the only candlestick class with a setting; nothing to check.
inline Result<Doji> make_doji(bool is_signed) {
    DojiRule r;
    r.is_signed = is_signed;
    return Doji::with_rule(r);
}

}  // namespace tavelo
