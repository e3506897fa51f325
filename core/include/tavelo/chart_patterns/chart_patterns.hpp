// The classic chart patterns over the last few swing pivots: triple and double
// tops and bottoms, head and shoulders, triangles, cup and handle, AB=CD,
// wedges, flags and rectangles. Each is the swing-pattern frame around one
// rule; bullish patterns and bottoms answer +1.0, bearish ones and tops -1.0.
#pragma once

#include <cstddef>
#include <span>

#include "tavelo/blocks/swing_pattern.hpp"

namespace tavelo {

// Three pivots of one kind at one level (consecutive pairs within 3 %).
struct TripleTopBottomRule {
    static constexpr const char* NAME = "TripleTopBottom";
    static constexpr std::size_t PIVOTS = 5;
    static double evaluate(std::span<const SwingPivot> p);
};

// A head beyond two shoulders at one level, over a level neckline.
struct HeadAndShouldersRule {
    static constexpr const char* NAME = "HeadAndShoulders";
    static constexpr std::size_t PIVOTS = 5;
    static double evaluate(std::span<const SwingPivot> p);
};

// Ascending, descending and symmetrical triangles from two highs and two lows.
struct TriangleRule {
    static constexpr const char* NAME = "Triangle";
    static constexpr std::size_t PIVOTS = 4;
    static double evaluate(std::span<const SwingPivot> p);
};

// Two pivots of one kind at one level.
struct DoubleTopBottomRule {
    static constexpr const char* NAME = "DoubleTopBottom";
    static constexpr std::size_t PIVOTS = 3;
    static double evaluate(std::span<const SwingPivot> p);
};

// Two rims at one level around the cup's extreme, then a shallower handle.
struct CupAndHandleRule {
    static constexpr const char* NAME = "CupAndHandle";
    static constexpr std::size_t PIVOTS = 4;
    static double evaluate(std::span<const SwingPivot> p);
};

// AB = CD: a retracement BC of AB, an extension CD of BC, and CD about as long as AB.
struct AbcdRule {
    static constexpr const char* NAME = "Abcd";
    static constexpr std::size_t PIVOTS = 4;
    static double evaluate(std::span<const SwingPivot> p);
};

// Rising and falling wedges: both lines moving one way, one faster.
struct WedgeRule {
    static constexpr const char* NAME = "Wedge";
    static constexpr std::size_t PIVOTS = 4;
    static double evaluate(std::span<const SwingPivot> p);
};

// A pole followed by a flag that retraces less than half of it.
struct FlagPennantRule {
    static constexpr const char* NAME = "FlagPennant";
    static constexpr std::size_t PIVOTS = 3;
    static double evaluate(std::span<const SwingPivot> p);
};

// Two highs at one level and two lows at one level.
struct RectangleRangeRule {
    static constexpr const char* NAME = "RectangleRange";
    static constexpr std::size_t PIVOTS = 4;
    static double evaluate(std::span<const SwingPivot> p);
};

using TripleTopBottom = SwingPattern<TripleTopBottomRule>;
using HeadAndShoulders = SwingPattern<HeadAndShouldersRule>;
using Triangle = SwingPattern<TriangleRule>;
using DoubleTopBottom = SwingPattern<DoubleTopBottomRule>;
using CupAndHandle = SwingPattern<CupAndHandleRule>;
using Abcd = SwingPattern<AbcdRule>;
using Wedge = SwingPattern<WedgeRule>;
using FlagPennant = SwingPattern<FlagPennantRule>;
using RectangleRange = SwingPattern<RectangleRangeRule>;

}  // namespace tavelo
