// Python classes of the exponential, weighted, Hull, smoothed, triangular and
// chained exponential averages.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/moving_averages/dema.hpp"
#include "tavelo/moving_averages/ehma.hpp"
#include "tavelo/moving_averages/ema.hpp"
#include "tavelo/moving_averages/gd.hpp"
#include "tavelo/moving_averages/hma.hpp"
#include "tavelo/moving_averages/smma.hpp"
#include "tavelo/moving_averages/t3.hpp"
#include "tavelo/moving_averages/tema.hpp"
#include "tavelo/moving_averages/trima.hpp"
#include "tavelo/moving_averages/wma.hpp"
#include "tavelo/moving_averages/zlema.hpp"

namespace tavelo::py {

namespace {
// update(value), batch and batch_fast over one float series, the common methods
// and the period getter.
template <class T>
void averaging_class(ClassBuilder<T>& c) {
    // Everything named through T is looked up when the helper is instantiated, so a new class that
    // calls it must have all of create, update, batch, batch_fast and period. The unnamed
    // namespace keeps this template private to the file, so another file may define a different
    // helper under the same name.
    c.template ctor<&T::create>();
    c.template method<"update", &T::update>();
    c.template batch<"batch", &T::batch>();
    c.template batch<"batch_fast", &T::batch_fast>();
    c.common();
    // Registered here once for every class that calls the helper; the class bodies below add only
    // their extra getters and must not repeat this one.
    c.template getter<"period", &T::period>();
}
}  // namespace

// Alpha is readable next to period, but the text names the period alone.
TAVELO_CLASS(EMA, Ema) {
    averaging_class(c);
    c.getter<"alpha", &Ema::alpha>();
    c.getter<"value", &Ema::value>();
    c.repr<[](const Ema& s) { return fmt("EMA(period={})", s.period()); }>();
}

TAVELO_CLASS(WMA, Wma) {
    averaging_class(c);
    c.getter<"value", &Wma::value>();
    c.repr<[](const Wma& s) { return fmt("WMA(period={})", s.period()); }>();
}

TAVELO_CLASS(HMA, Hma) {
    averaging_class(c);
    c.repr<[](const Hma& s) { return fmt("HMA(period={})", s.period()); }>();
}

TAVELO_CLASS(SMMA, Smma) {
    averaging_class(c);
    c.getter<"value", &Smma::value>();
    c.repr<[](const Smma& s) { return fmt("SMMA(period={})", s.period()); }>();
}

TAVELO_CLASS(TRIMA, Trima) {
    averaging_class(c);
    c.getter<"value", &Trima::value>();
    c.repr<[](const Trima& s) { return fmt("TRIMA(period={})", s.period()); }>();
}

// Adds nothing but the text to the shared set; unlike EMA, it registers no value getter in its own
// body.
TAVELO_CLASS(DEMA, Dema) {
    averaging_class(c);
    c.repr<[](const Dema& s) { return fmt("DEMA(period={})", s.period()); }>();
}

TAVELO_CLASS(TEMA, Tema) {
    averaging_class(c);
    c.repr<[](const Tema& s) { return fmt("TEMA(period={})", s.period()); }>();
}

TAVELO_CLASS(GD, Gd) {
    averaging_class(c);
    c.getter<"volume_factor", &Gd::volume_factor>();
    // The text shortens volume_factor to v, while the getter keeps the full name. With a period of
    // 5 the text starts "GD(period=5, v=", followed by the factor.
    c.repr<[](const Gd& s) { return fmt("GD(period={}, v={})", s.period(), s.volume_factor()); }>();
}

// The class name and the C++ type are spelled alike here, so &T3::value refers to the C++ type.
// The text uses the same short v as GD.
TAVELO_CLASS(T3, T3) {
    averaging_class(c);
    c.getter<"volume_factor", &T3::volume_factor>();
    c.getter<"value", &T3::value>();
    c.repr<[](const T3& s) { return fmt("T3(period={}, v={})", s.period(), s.volume_factor()); }>();
}

// The lag can be read through its getter but is not part of the text, which shows the period
// alone.
TAVELO_CLASS(ZLEMA, Zlema) {
    averaging_class(c);
    c.getter<"lag", &Zlema::lag>();
    c.getter<"value", &Zlema::value>();
    c.repr<[](const Zlema& s) { return fmt("ZLEMA(period={})", s.period()); }>();
}

TAVELO_CLASS(EHMA, Ehma) {
    averaging_class(c);
    c.repr<[](const Ehma& s) { return fmt("EHMA(period={})", s.period()); }>();
}

}  // namespace tavelo::py
