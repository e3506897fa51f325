// Python classes of the candle-shape measures and the one- and two-bar
// candlestick patterns: the doji family, spinning top and high wave, the
// marubozu family and belt hold, the hammer family, long and short lines, the
// two-bar reversals, the kicking patterns and the two-bar line patterns.
#include <string>

#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/candlesticks/doji.hpp"
#include "tavelo/candlesticks/hammer.hpp"
#include "tavelo/candlesticks/kicking.hpp"
#include "tavelo/candlesticks/lines.hpp"
#include "tavelo/candlesticks/marubozu.hpp"
#include "tavelo/candlesticks/shape_features.hpp"
#include "tavelo/candlesticks/spinning_top.hpp"
#include "tavelo/candlesticks/two_bar_lines.hpp"
#include "tavelo/candlesticks/two_bar_reversals.hpp"

namespace tavelo::py {

namespace {

// The surface every candlestick class shares: update(candle), the column batch
// over open, high, low and close, the common methods and the repr "Name()".
template <class State>
void candle_class(ClassBuilder<State>& c) {
    c.template method<"update", &State::update>();
    c.template batch<"batch", &State::batch>(CANDLE_COLUMNS_MESSAGE);
    c.common();
    c.template repr<[](const State& s) { return std::string(s.name()) + "()"; }>();
}

}  // namespace

// A candlestick class without settings: State::create() and the shared surface.
#define TAVELO_CANDLE_CLASS(NAME)             \
    TAVELO_CLASS(NAME, ::tavelo::NAME) {      \
        c.ctor<&::tavelo::NAME::create>();    \
        candle_class(c);                      \
    }

// ---- candle shape measures
TAVELO_CANDLE_CLASS(CloseVsOpen)
TAVELO_CANDLE_CLASS(HighLowRange)
TAVELO_CANDLE_CLASS(BodySizePct)
TAVELO_CANDLE_CLASS(WickRatio)

// ---- doji family
TAVELO_CLASS(Doji, Doji) {
    c.ctor<&make_doji>();
    c.method<"update", &Doji::update>();
    c.batch<"batch", &Doji::batch>(CANDLE_COLUMNS_MESSAGE);
    c.common();
    c.method<"is_signed", [](const Doji& d) { return d.rule().is_signed; }>();
    c.repr<[](const Doji& d) {
        return fmt("Doji(signed={})", d.rule().is_signed ? "True" : "False");
    }>();
}
TAVELO_CANDLE_CLASS(DragonflyDoji)
TAVELO_CANDLE_CLASS(GravestoneDoji)
TAVELO_CANDLE_CLASS(LongLeggedDoji)
TAVELO_CANDLE_CLASS(RickshawMan)

// ---- spinning top and high wave
TAVELO_CANDLE_CLASS(SpinningTop)
TAVELO_CANDLE_CLASS(HighWave)

// ---- marubozu family and belt hold
TAVELO_CANDLE_CLASS(Marubozu)
TAVELO_CANDLE_CLASS(OpeningMarubozu)
TAVELO_CANDLE_CLASS(ClosingMarubozu)
TAVELO_CANDLE_CLASS(BeltHold)

// ---- hammer family
TAVELO_CANDLE_CLASS(Hammer)
TAVELO_CANDLE_CLASS(HangingMan)
TAVELO_CANDLE_CLASS(InvertedHammer)
TAVELO_CANDLE_CLASS(ShootingStar)
TAVELO_CANDLE_CLASS(Takuri)

// ---- long and short lines
TAVELO_CANDLE_CLASS(LongLine)
TAVELO_CANDLE_CLASS(ShortLine)

// ---- two-bar reversals
TAVELO_CANDLE_CLASS(Engulfing)
TAVELO_CANDLE_CLASS(Harami)
TAVELO_CANDLE_CLASS(HaramiCross)
TAVELO_CANDLE_CLASS(PiercingDarkCloud)
TAVELO_CANDLE_CLASS(Tweezer)

// ---- kicking patterns
TAVELO_CANDLE_CLASS(Kicking)
TAVELO_CANDLE_CLASS(KickingByLength)

// ---- two-bar line patterns
TAVELO_CANDLE_CLASS(Counterattack)
TAVELO_CANDLE_CLASS(SeparatingLines)
TAVELO_CANDLE_CLASS(OnNeck)
TAVELO_CANDLE_CLASS(InNeck)
TAVELO_CANDLE_CLASS(Thrusting)
TAVELO_CANDLE_CLASS(MatchingLow)
TAVELO_CANDLE_CLASS(HomingPigeon)

#undef TAVELO_CANDLE_CLASS

}  // namespace tavelo::py
