// Python classes of the candle patterns over two to five bars: doji star,
// hikkake, gap, star, three-candle run, inside/outside, special three-bar,
// gap three methods and the longer history patterns. Every one has the same
// surface: no constructor argument, update(candle), batch(open, high, low,
// close), the common methods and the repr "Name()".
#include "binding/class.hpp"
#include "tavelo/candlesticks/doji_star.hpp"
#include "tavelo/candlesticks/gap_three_methods.hpp"
#include "tavelo/candlesticks/gaps.hpp"
#include "tavelo/candlesticks/hikkake.hpp"
#include "tavelo/candlesticks/history_patterns.hpp"
#include "tavelo/candlesticks/ladder_concealing.hpp"
#include "tavelo/candlesticks/stars.hpp"
#include "tavelo/candlesticks/three_bar_rare.hpp"
#include "tavelo/candlesticks/three_candle_runs.hpp"
#include "tavelo/candlesticks/three_inside_outside.hpp"

namespace tavelo::py {

#define TAVELO_MULTI_BAR_PATTERN(PYNAME)                                              \
    TAVELO_CLASS(PYNAME, ::tavelo::PYNAME) {                                          \
        c.ctor<&::tavelo::PYNAME::create>();                                          \
        c.method<"update", &::tavelo::PYNAME::update>();                              \
        c.batch<"batch", &::tavelo::PYNAME::batch>(CANDLE_COLUMNS_MESSAGE);           \
        c.common();                                                                   \
        c.repr<[](const ::tavelo::PYNAME&) { return #PYNAME "()"; }>();               \
    }

TAVELO_MULTI_BAR_PATTERN(DojiStar)
TAVELO_MULTI_BAR_PATTERN(Hikkake)
TAVELO_MULTI_BAR_PATTERN(HikkakeModified)
TAVELO_MULTI_BAR_PATTERN(GapSideBySideWhite)
TAVELO_MULTI_BAR_PATTERN(TasukiGap)
TAVELO_MULTI_BAR_PATTERN(UpsideGapTwoCrows)
TAVELO_MULTI_BAR_PATTERN(MorningEveningStar)
TAVELO_MULTI_BAR_PATTERN(MorningDojiStar)
TAVELO_MULTI_BAR_PATTERN(EveningDojiStar)
TAVELO_MULTI_BAR_PATTERN(AbandonedBaby)
TAVELO_MULTI_BAR_PATTERN(ThreeSoldiersOrCrows)
TAVELO_MULTI_BAR_PATTERN(IdenticalThreeCrows)
TAVELO_MULTI_BAR_PATTERN(AdvanceBlock)
TAVELO_MULTI_BAR_PATTERN(StalledPattern)
TAVELO_MULTI_BAR_PATTERN(ThreeStarsInSouth)
TAVELO_MULTI_BAR_PATTERN(ThreeInside)
TAVELO_MULTI_BAR_PATTERN(ThreeOutside)
TAVELO_MULTI_BAR_PATTERN(TwoCrows)
TAVELO_MULTI_BAR_PATTERN(Tristar)
TAVELO_MULTI_BAR_PATTERN(TowerTopBottom)
TAVELO_MULTI_BAR_PATTERN(UniqueThreeRiver)
TAVELO_MULTI_BAR_PATTERN(StickSandwich)
TAVELO_MULTI_BAR_PATTERN(UpsideGapThreeMethods)
TAVELO_MULTI_BAR_PATTERN(DownsideGapThreeMethods)
TAVELO_MULTI_BAR_PATTERN(ThreeLineStrike)
TAVELO_MULTI_BAR_PATTERN(Breakaway)
TAVELO_MULTI_BAR_PATTERN(MatHold)
TAVELO_MULTI_BAR_PATTERN(RisingThreeMethods)
TAVELO_MULTI_BAR_PATTERN(FallingThreeMethods)
TAVELO_MULTI_BAR_PATTERN(LadderBottom)
TAVELO_MULTI_BAR_PATTERN(ConcealingBabySwallow)

#undef TAVELO_MULTI_BAR_PATTERN

}  // namespace tavelo::py
