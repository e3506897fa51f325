// Python classes of the DeMark (TD) studies: the setup count and its levels,
// the sequential, countdown and combo countdowns, the range projection, the
// TD oscillators, the D-wave count, the TD moving average and the bar
// qualifiers.
#include <string>

#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/candlesticks/frame.hpp"  // CANDLE_COLUMNS_MESSAGE
#include "tavelo/demark/td_bar_qualifiers.hpp"
#include "tavelo/demark/td_oscillators.hpp"
#include "tavelo/demark/td_projection_wave.hpp"
#include "tavelo/demark/td_sequential.hpp"
#include "tavelo/demark/td_setup.hpp"

namespace tavelo::py {

TAVELO_CLASS(TDSetup, TdSetup) {
    c.ctor<&TdSetup::create>();
    c.method<"update", &TdSetup::update>();
    // The text for columns of unequal length belongs to the state class, so each study can name
    // the columns that its own batch takes.
    c.batch<"batch", &TdSetup::batch>(TdSetup::LENGTH_MESSAGE);
    c.common();
    c.getter<"value", &TdSetup::value>();
    // Both settings appear in the text under the Python name: a lookback of 4 and a target of 9
    // print as "TDSetup(lookback=4, target=9)".
    c.repr<[](const TdSetup& s) {
        return fmt("TDSetup(lookback={}, target={})", s.lookback(), s.target());
    }>();
}

TAVELO_CLASS(TDSequential, TdSequential) {
    c.ctor<&TdSequential::create>();
    c.method<"update", &TdSequential::update>();
    // Three values per row. The number must agree with how many values the core batch writes for a
    // bar, so a change to one needs a change to the other.
    c.batch<"batch", &TdSequential::batch, 3>(TdSequential::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(TDCountdown, TdCountdown) {
    c.ctor<&TdCountdown::create>();
    c.method<"update", &TdCountdown::update>();
    c.batch<"batch", &TdCountdown::batch>(TdCountdown::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(TDCombo, TdCombo) {
    c.ctor<&TdCombo::create>();
    c.method<"update", &TdCombo::update>();
    c.batch<"batch", &TdCombo::batch>(TdCombo::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(TDLines, TdLines) {
    c.ctor<&TdLines::create>();
    c.method<"update", &TdLines::update>();
    // Two values per row, as for TDRiskLevel, TDRangeProjection and TDMovingAverage below.
    c.batch<"batch", &TdLines::batch, 2>(TdLines::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(TDRiskLevel, TdRiskLevel) {
    c.ctor<&TdRiskLevel::create>();
    c.method<"update", &TdRiskLevel::update>();
    c.batch<"batch", &TdRiskLevel::batch, 2>(TdRiskLevel::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(TDRangeProjection, TdRangeProjection) {
    c.ctor<&TdRangeProjection::create>();
    c.method<"update", &TdRangeProjection::update>();
    c.batch<"batch", &TdRangeProjection::batch, 2>(TdRangeProjection::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(TDPressure, TdPressure) {
    c.ctor<&TdPressure::create>();
    c.method<"update", &TdPressure::update>();
    c.batch<"batch", &TdPressure::batch>(TdPressure::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &TdPressure::period>();
    c.getter<"value", &TdPressure::value>();
    // The prefix is typed by hand as the Python name, since the C++ class is spelled TdPressure.
    // Renaming the Python class means changing this literal too.
    c.repr<[](const TdPressure& s) { return fmt("TDPressure(period={})", s.period()); }>();
}

TAVELO_CLASS(TDDeMarker, TdDeMarker) {
    c.ctor<&TdDeMarker::create>();
    c.method<"update", &TdDeMarker::update>();
    c.batch<"batch", &TdDeMarker::batch>(TdDeMarker::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &TdDeMarker::period>();
    c.getter<"value", &TdDeMarker::value>();
    c.repr<[](const TdDeMarker& s) { return fmt("TDDeMarker(period={})", s.period()); }>();
}

TAVELO_CLASS(TDREI, TdRei) {
    c.ctor<&TdRei::create>();
    c.method<"update", &TdRei::update>();
    c.batch<"batch", &TdRei::batch>(TdRei::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &TdRei::period>();
    c.getter<"value", &TdRei::value>();
    c.repr<[](const TdRei& s) { return fmt("TDREI(period={})", s.period()); }>();
}

TAVELO_CLASS(TDDWave, TdDWave) {
    c.ctor<&TdDWave::create>();
    c.method<"update", &TdDWave::update>();
    c.batch<"batch", &TdDWave::batch>(TdDWave::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(TDMovingAverage, TdMovingAverage) {
    c.ctor<&TdMovingAverage::create>();
    c.method<"update", &TdMovingAverage::update>();
    c.batch<"batch", &TdMovingAverage::batch, 2>(TdMovingAverage::LENGTH_MESSAGE);
    c.common();
}

namespace {

// The surface of the bar qualifiers over open, high, low and close; `named`
// adds the repr "Name()".
template <class State>
void bar_qualifier(ClassBuilder<State>& c, bool named) {
    // The word template is required because the type of c depends on State; without it the
    // compiler would read the "<" as a less-than sign. The common() call takes no template
    // arguments and needs no such prefix.
    c.template ctor<&State::create>();
    c.template method<"update", &State::update>();
    c.template batch<"batch", &State::batch>(CANDLE_COLUMNS_MESSAGE);
    c.common();
    // The flag is tested at run time and not with if constexpr, so this statement is compiled for
    // each State passed in. A class registered with named set to false must therefore still have a
    // name() method. The std::string conversion is what lets "+" append the "()".
    if (named) c.template repr<[](const State& s) { return std::string(s.name()) + "()"; }>();
}

}  // namespace

// The repr text comes from TdClop::name() and not from the Python name given here, so the two have
// to be kept in agreement by hand. The same holds for the other qualifiers registered with true.
TAVELO_CLASS(TDClop, TdClop) { bar_qualifier(c, true); }
TAVELO_CLASS(TDClopwin, TdClopwin) { bar_qualifier(c, true); }
TAVELO_CLASS(TDCamouflage, TdCamouflage) { bar_qualifier(c, true); }
TAVELO_CLASS(TDPropulsion, TdPropulsion) { bar_qualifier(c, true); }
TAVELO_CLASS(TDTrap, TdTrap) { bar_qualifier(c, true); }
// Passing false leaves out the repr, while the constructor, update, batch and common methods are
// the same as for the other qualifiers.
TAVELO_CLASS(TDOpen, TdOpen) { bar_qualifier(c, false); }

TAVELO_CLASS(TDDifferential, TdDifferential) {
    c.ctor<&TdDifferential::create>();
    c.method<"update", &TdDifferential::update>();
    // Python's "batch" is bound to batch_hlc here, not to a method called batch, and the length
    // text is a constant of the namespace instead of a member of the class.
    c.batch<"batch", &TdDifferential::batch_hlc>(TD_HLC_LENGTH_MESSAGE);
    c.common();
}

}  // namespace tavelo::py
