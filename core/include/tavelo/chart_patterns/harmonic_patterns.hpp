// The harmonic patterns: the XABCD forms (Gartley, Crab, Shark, Butterfly, Bat,
// Cypher) over the last five swing pivots and ThreeDrives over the last seven.
// Each is the swing-pattern frame around a set of closed ratio windows; a
// match answers +1.0 when the newest pivot is a swing low, -1.0 when a high.
#pragma once

#include <cstddef>
#include <span>

#include "tavelo/blocks/swing_pattern.hpp"

namespace tavelo {

struct GartleyRule {
    static constexpr const char* NAME = "Gartley";
    static constexpr std::size_t PIVOTS = 5;
    static double evaluate(std::span<const SwingPivot> p);
};

struct CrabRule {
    static constexpr const char* NAME = "Crab";
    static constexpr std::size_t PIVOTS = 5;
    static double evaluate(std::span<const SwingPivot> p);
};

struct SharkRule {
    static constexpr const char* NAME = "Shark";
    static constexpr std::size_t PIVOTS = 5;
    static double evaluate(std::span<const SwingPivot> p);
};

struct ButterflyRule {
    static constexpr const char* NAME = "Butterfly";
    static constexpr std::size_t PIVOTS = 5;
    static double evaluate(std::span<const SwingPivot> p);
};

struct BatRule {
    static constexpr const char* NAME = "Bat";
    static constexpr std::size_t PIVOTS = 5;
    static double evaluate(std::span<const SwingPivot> p);
};

// C measured from X, and D's retracement measured against XC.
struct CypherRule {
    static constexpr const char* NAME = "Cypher";
    static constexpr std::size_t PIVOTS = 5;
    static double evaluate(std::span<const SwingPivot> p);
};

// Three drives of like size, each extending the like-sized leg before it.
struct ThreeDrivesRule {
    static constexpr const char* NAME = "ThreeDrives";
    static constexpr std::size_t PIVOTS = 7;
    static double evaluate(std::span<const SwingPivot> p);
};

using Gartley = SwingPattern<GartleyRule>;
using Crab = SwingPattern<CrabRule>;
using Shark = SwingPattern<SharkRule>;
using Butterfly = SwingPattern<ButterflyRule>;
using Bat = SwingPattern<BatRule>;
using Cypher = SwingPattern<CypherRule>;
using ThreeDrives = SwingPattern<ThreeDrivesRule>;

}  // namespace tavelo
