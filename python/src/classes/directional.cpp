// Python classes of the directional studies: Wilder's directional movement
// (PLUS_DM, MINUS_DM, PLUS_DI, MINUS_DI, DX), ADX and ADXR, Aroon and its
// oscillator, Vortex and RWI.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/macd_roc_dmi/adx.hpp"
#include "tavelo/macd_roc_dmi/aroon.hpp"
#include "tavelo/macd_roc_dmi/dm.hpp"
#include "tavelo/macd_roc_dmi/rwi.hpp"
#include "tavelo/macd_roc_dmi/vortex.hpp"

namespace tavelo::py {

// The first macro argument is the name that the repr text repeats, the second the core C++ type
// whose members are bound. Those members go in as template arguments, so renaming one in the core
// class stops this from compiling, while the quoted names are what Python callers use and must
// stay stable.
TAVELO_CLASS(PLUS_DM, PlusDm) {
    // Construction goes through the static factory `create`, not a C++ constructor.
    c.ctor<&PlusDm::create>();
    c.method<"update", &PlusDm::update>();
    c.batch<"batch", &PlusDm::batch>(PlusDm::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &PlusDm::period>();
    // The lambda must stay captureless to be usable as a template argument. The class name is
    // typed out in the text, so a rename has to be made here too; a period of 14 prints as
    // PLUS_DM(period=14).
    c.repr<[](const PlusDm& s) { return fmt("PLUS_DM(period={})", s.period()); }>();
}

// Bound to its own core type, not to a mode of PlusDm, so a change to the binding above has to be
// repeated here.
TAVELO_CLASS(MINUS_DM, MinusDm) {
    c.ctor<&MinusDm::create>();
    c.method<"update", &MinusDm::update>();
    c.batch<"batch", &MinusDm::batch>(MinusDm::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &MinusDm::period>();
    c.repr<[](const MinusDm& s) { return fmt("MINUS_DM(period={})", s.period()); }>();
}

TAVELO_CLASS(PLUS_DI, PlusDi) {
    c.ctor<&PlusDi::create>();
    c.method<"update", &PlusDi::update>();
    c.batch<"batch", &PlusDi::batch>(PlusDi::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &PlusDi::period>();
    c.repr<[](const PlusDi& s) { return fmt("PLUS_DI(period={})", s.period()); }>();
}

TAVELO_CLASS(MINUS_DI, MinusDi) {
    c.ctor<&MinusDi::create>();
    c.method<"update", &MinusDi::update>();
    c.batch<"batch", &MinusDi::batch>(MinusDi::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &MinusDi::period>();
    c.repr<[](const MinusDi& s) { return fmt("MINUS_DI(period={})", s.period()); }>();
}

TAVELO_CLASS(DX, Dx) {
    c.ctor<&Dx::create>();
    c.method<"update", &Dx::update>();
    c.batch<"batch", &Dx::batch>(Dx::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Dx::period>();
    c.repr<[](const Dx& s) { return fmt("DX(period={})", s.period()); }>();
}

TAVELO_CLASS(ADX, Adx) {
    c.ctor<&Adx::create>();
    c.method<"update", &Adx::update>();  // (plus_di, minus_di, adx) or None
    // The 3 matches the three values `update` gives, and has to change along with them.
    c.batch<"batch", &Adx::batch, 3>(Adx::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(ADXR, Adxr) {
    c.ctor<&Adxr::create>();
    c.method<"update", &Adxr::update>();
    c.batch<"batch", &Adxr::batch>(Adxr::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Adxr::period>();
    // Reads through the core accessor, so asking for the value does not feed in another bar as
    // `update` would.
    c.getter<"value", &Adxr::value>();
    c.repr<[](const Adxr& s) { return fmt("ADXR(period={})", s.period()); }>();
}

TAVELO_CLASS(Aroon, Aroon) {
    c.ctor<&Aroon::create>();
    c.method<"update", &Aroon::update>();  // (up, down) or None
    // Two outputs, matching the (up, down) pair; AroonOscillator below has a single one and so
    // leaves the count out.
    c.batch<"batch", &Aroon::batch, 2>(Aroon::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(AroonOscillator, AroonOscillator) {
    c.ctor<&AroonOscillator::create>();
    c.method<"update", &AroonOscillator::update>();
    c.batch<"batch", &AroonOscillator::batch>(AroonOscillator::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &AroonOscillator::period>();
    c.getter<"value", &AroonOscillator::value>();
    // Shows the setting only, not the current value: a period of 25 prints as
    // AroonOscillator(period=25) however many bars were fed.
    c.repr<[](const AroonOscillator& s) { return fmt("AroonOscillator(period={})", s.period()); }>();
}

TAVELO_CLASS(Vortex, Vortex) {
    c.ctor<&Vortex::create>();
    c.method<"update", &Vortex::update>();  // (plus, minus) or None
    // The count follows the (plus, minus) pair of `update`.
    c.batch<"batch", &Vortex::batch, 2>(Vortex::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Vortex::period>();
    c.repr<[](const Vortex& s) { return fmt("Vortex(period={})", s.period()); }>();
}

TAVELO_CLASS(RWI, Rwi) {
    c.ctor<&Rwi::create>();
    c.method<"update", &Rwi::update>();  // (high, low) or None
    // Two outputs again, for the (high, low) pair.
    c.batch<"batch", &Rwi::batch, 2>(Rwi::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Rwi::period>();
    c.repr<[](const Rwi& s) { return fmt("RWI(period={})", s.period()); }>();
}

}  // namespace tavelo::py
