// Python classes of the chart and harmonic patterns over swing pivots, ZigZag,
// and the rounded bottom and top. The sixteen pivot patterns share one
// surface: no constructor argument, update(candle), batch(open, high, low,
// close), the common methods and the repr "Name()".
#include "binding/class.hpp"
#include "tavelo/chart_patterns/chart_patterns.hpp"
#include "tavelo/chart_patterns/harmonic_patterns.hpp"
#include "tavelo/chart_patterns/rounded_patterns.hpp"
#include "tavelo/chart_patterns/zigzag.hpp"

namespace tavelo::py {

// PYNAME serves twice: TAVELO_CLASS takes it as the Python name, and ::tavelo::PYNAME names the
// C++ state class, so the two must be spelled alike. The repr joins the stringised name to "()",
// which makes Triangle print as "Triangle()". The length message comes from the pattern class
// itself, not from the shared candle text.
#define TAVELO_SWING_PATTERN(PYNAME)                                                  \
    TAVELO_CLASS(PYNAME, ::tavelo::PYNAME) {                                          \
        c.ctor<&::tavelo::PYNAME::create>();                                          \
        c.method<"update", &::tavelo::PYNAME::update>();                              \
        c.batch<"batch", &::tavelo::PYNAME::batch>(::tavelo::PYNAME::LENGTH_MESSAGE); \
        c.common();                                                                   \
        c.repr<[](const ::tavelo::PYNAME&) { return #PYNAME "()"; }>();               \
    }

// A class added to this list must offer create, update, batch and LENGTH_MESSAGE, since the macro
// takes the address of the first three and passes the last one on.
TAVELO_SWING_PATTERN(TripleTopBottom)
TAVELO_SWING_PATTERN(HeadAndShoulders)
TAVELO_SWING_PATTERN(Triangle)
TAVELO_SWING_PATTERN(DoubleTopBottom)
TAVELO_SWING_PATTERN(CupAndHandle)
TAVELO_SWING_PATTERN(Abcd)
TAVELO_SWING_PATTERN(Wedge)
TAVELO_SWING_PATTERN(FlagPennant)
TAVELO_SWING_PATTERN(RectangleRange)
TAVELO_SWING_PATTERN(Gartley)
TAVELO_SWING_PATTERN(Crab)
TAVELO_SWING_PATTERN(Shark)
TAVELO_SWING_PATTERN(Butterfly)
TAVELO_SWING_PATTERN(Bat)
TAVELO_SWING_PATTERN(Cypher)
TAVELO_SWING_PATTERN(ThreeDrives)

TAVELO_CLASS(ZigZag, ZigZag) {
    c.ctor<&ZigZag::create>();
    c.method<"update", &ZigZag::update>();
    // The explicit 2 gives the batch two values per row; the pattern macros leave that argument at
    // its default.
    c.batch<"batch", &ZigZag::batch, 2>(ZigZag::LENGTH_MESSAGE);
    c.common();
    c.getter<"threshold", &ZigZag::threshold>();
}

// The same bindings as TAVELO_SWING_PATTERN without the repr, so a class registered here sets no
// text form of its own.
#define TAVELO_ROUNDED_PATTERN(PYNAME)                                                \
    TAVELO_CLASS(PYNAME, ::tavelo::PYNAME) {                                          \
        c.ctor<&::tavelo::PYNAME::create>();                                          \
        c.method<"update", &::tavelo::PYNAME::update>();                              \
        c.batch<"batch", &::tavelo::PYNAME::batch>(::tavelo::PYNAME::LENGTH_MESSAGE); \
        c.common();                                                                   \
    }

TAVELO_ROUNDED_PATTERN(FryPanBottom)
TAVELO_ROUNDED_PATTERN(DumplingTop)

}  // namespace tavelo::py
