// Python classes of the pivot and Fibonacci family: the Fibonacci tools over
// swing pivots, floor pivots, fractals and pivot reversals, Murrey math lines,
// the Andrews pitchfork and volume-weighted support and resistance.
#include <string>

#include "binding/class.hpp"
#include "tavelo/pivots/andrews_pitchfork.hpp"
#include "tavelo/pivots/fib_tools.hpp"
#include "tavelo/pivots/floor_pivots.hpp"
#include "tavelo/pivots/fractals.hpp"
#include "tavelo/pivots/murrey_math.hpp"
#include "tavelo/pivots/volume_weighted_sr.hpp"

namespace tavelo::py {

namespace {

// The Fibonacci tools have no settings: their repr is the name with "()".
template <class T>
std::string bare_repr(const T& s) {
    // Converting name() to std::string first makes + a string concatenation, even if name()
    // answers a plain character pointer. A name of AutoFib becomes AutoFib().
    return std::string(s.name()) + "()";
}

// Registers one of the ten Fibonacci tools. T is deduced from the builder, so a call needs no
// template argument, but T must supply create, update, batch, K, LENGTH_MESSAGE and name().
template <class T>
void declare_fib_tool(ClassBuilder<T>& c) {
    // The word template is required because the type of c depends on T; without it the compiler
    // would read the following < as a less-than sign.
    c.template ctor<&T::create>();
    c.template method<"update", &T::update>();
    // The row width comes from T::K, so a tool that changes its number of outputs needs no edit
    // here. The cast turns K into the int passed as the template argument.
    c.template batch<"batch", &T::batch, static_cast<int>(T::K)>(T::LENGTH_MESSAGE);
    c.common();
    c.template repr<&bare_repr<T>>();
}

// The same steps as for the Fibonacci tools except the repr, so T need not have name() and no repr
// is set here. Five floor pivot classes use it.
template <class T>
void declare_floor_pivots(ClassBuilder<T>& c) {
    c.template ctor<&T::create>();
    c.template method<"update", &T::update>();
    c.template batch<"batch", &T::batch, static_cast<int>(T::K)>(T::LENGTH_MESSAGE);
    c.common();
}

}  // namespace

TAVELO_CLASS(FibRetracement, FibRetracement) { declare_fib_tool(c); }
TAVELO_CLASS(FibExtension, FibExtension) { declare_fib_tool(c); }
TAVELO_CLASS(GoldenPocket, GoldenPocket) { declare_fib_tool(c); }
TAVELO_CLASS(FibFan, FibFan) { declare_fib_tool(c); }
TAVELO_CLASS(FibArcs, FibArcs) { declare_fib_tool(c); }
TAVELO_CLASS(FibTimeZones, FibTimeZones) { declare_fib_tool(c); }
TAVELO_CLASS(FibProjection, FibProjection) { declare_fib_tool(c); }
TAVELO_CLASS(FibChannel, FibChannel) { declare_fib_tool(c); }
TAVELO_CLASS(FibConfluence, FibConfluence) { declare_fib_tool(c); }
TAVELO_CLASS(AutoFib, AutoFib) { declare_fib_tool(c); }

TAVELO_CLASS(ClassicPivots, ClassicPivots) { declare_floor_pivots(c); }
TAVELO_CLASS(FibonacciPivots, FibonacciPivots) { declare_floor_pivots(c); }
TAVELO_CLASS(Camarilla, Camarilla) { declare_floor_pivots(c); }
TAVELO_CLASS(WoodiePivots, WoodiePivots) { declare_floor_pivots(c); }
TAVELO_CLASS(CentralPivotRange, CentralPivotRange) { declare_floor_pivots(c); }

TAVELO_CLASS(DemarkPivots, DemarkPivots) {
    c.ctor<&DemarkPivots::create>();
    c.method<"update", &DemarkPivots::update>();
    // The Python name is batch, but the member bound is batch_ohlc. The width of 3 is a literal
    // here, so it must be kept equal to what batch_ohlc writes per bar.
    c.batch<"batch", &DemarkPivots::batch_ohlc, 3>(DemarkPivots::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(WilliamsFractals, WilliamsFractals) {
    c.ctor<&WilliamsFractals::create>();
    c.method<"update", &WilliamsFractals::update>();
    // Two values per bar, so 10 bars produce 20.
    c.batch<"batch", &WilliamsFractals::batch, 2>(WilliamsFractals::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(PivotReversal, PivotReversal) {
    c.ctor<&PivotReversal::create>();
    c.method<"update", &PivotReversal::update>();
    // No width is passed, so the builder's default applies; the other classes of this family state
    // theirs.
    c.batch<"batch", &PivotReversal::batch>(PivotReversal::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(MurreyMathLines, MurreyMathLines) {
    c.ctor<&MurreyMathLines::create>();
    c.method<"update", &MurreyMathLines::update>();
    // Nine values per bar, so 10 bars produce 90. The literal must match the row that batch
    // writes.
    c.batch<"batch", &MurreyMathLines::batch, 9>(MurreyMathLines::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(AndrewsPitchfork, AndrewsPitchfork) {
    c.ctor<&AndrewsPitchfork::create>();
    c.method<"update", &AndrewsPitchfork::update>();
    c.batch<"batch", &AndrewsPitchfork::batch, 3>(AndrewsPitchfork::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(VolumeWeightedSr, VolumeWeightedSr) {
    c.ctor<&VolumeWeightedSr::create>();
    c.method<"update", &VolumeWeightedSr::update>();
    c.batch<"batch", &VolumeWeightedSr::batch, 2>(VolumeWeightedSr::LENGTH_MESSAGE);
    c.common();
}

}  // namespace tavelo::py
