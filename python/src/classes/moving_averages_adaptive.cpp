// Python classes of the adaptive and window averages, the price transforms and
// the Chande momentum oscillator.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/moving_averages/adaptive_laguerre.hpp"
#include "tavelo/moving_averages/alma.hpp"
#include "tavelo/moving_averages/frama.hpp"
#include "tavelo/moving_averages/gma.hpp"
#include "tavelo/moving_averages/holt_winters.hpp"
#include "tavelo/moving_averages/jma.hpp"
#include "tavelo/moving_averages/kama.hpp"
#include "tavelo/moving_averages/mcginley_dynamic.hpp"
#include "tavelo/moving_averages/median_ma.hpp"
#include "tavelo/moving_averages/price_transforms.hpp"
#include "tavelo/moving_averages/swma.hpp"
#include "tavelo/moving_averages/vidya.hpp"
#include "tavelo/moving_averages/window_midpoints.hpp"
#include "tavelo/oscillators/cmo.hpp"

namespace tavelo::py {

// The shape shared by the single-series classes: update(value), batch and
// batch_fast over one float series, and the common methods.
template <class T>
void price_series_class(ClassBuilder<T>& c) {
    // The word template is needed here because the type of c depends on T: without it the compiler
    // would read the following < as less-than. The class bodies below work on a concrete builder
    // and can leave it out. T must offer create, update, batch and batch_fast, or the call that
    // instantiates this helper fails to compile.
    c.template ctor<&T::create>();
    c.template method<"update", &T::update>();
    c.template batch<"batch", &T::batch>();
    c.template batch<"batch_fast", &T::batch_fast>();
    c.common();
}

// Shows how the helper is used: it registers the shared members, then the class adds what is its
// own. The helper registers no period getter because a type such as this one is described by alpha
// and beta instead.
TAVELO_CLASS(HoltWinters, HoltWinters) {
    price_series_class(c);
    c.getter<"alpha", &HoltWinters::alpha>();
    c.getter<"beta", &HoltWinters::beta>();
    c.getter<"level", &HoltWinters::level>();
    c.getter<"trend", &HoltWinters::trend>();
    c.getter<"value", &HoltWinters::value>();
    // The lambda is itself a template argument, which C++20 allows only while it captures nothing.
    // Anything the text needs must therefore come from the object passed in, here through alpha()
    // and beta(); level, trend and value are left out, so the text does not follow them.
    c.repr<[](const HoltWinters& s) {
        return fmt("HoltWinters(alpha={}, beta={})", s.alpha(), s.beta());
    }>();
}

// The text is a constant, so the object parameter stays unnamed, and two KAMA objects built with
// different settings print the same.
TAVELO_CLASS(KAMA, Kama) {
    price_series_class(c);
    c.repr<[](const Kama&) { return std::string("KAMA"); }>();
}

TAVELO_CLASS(VIDYA, Vidya) {
    price_series_class(c);
    // Arguments fill the placeholders from left to right: a period of 14 and a cmo_period of 9
    // give "VIDYA(period=14, cmo_period=9)". Swapping them would still compile and only mislabel
    // the numbers.
    c.repr<[](const Vidya& s) {
        return fmt("VIDYA(period={}, cmo_period={})", s.period(), s.cmo_period());
    }>();
}

TAVELO_CLASS(FRAMA, Frama) {
    price_series_class(c);
    c.getter<"period", &Frama::period>();
    c.repr<[](const Frama& s) { return fmt("FRAMA(period={})", s.period()); }>();
}

TAVELO_CLASS(McGinleyDynamic, McGinleyDynamic) {
    price_series_class(c);
    c.getter<"period", &McGinleyDynamic::period>();
    c.repr<[](const McGinleyDynamic& s) { return fmt("McGinleyDynamic(period={})", s.period()); }>();
}

TAVELO_CLASS(JMA, Jma) {
    price_series_class(c);
    // Period, phase and power are read straight from the C++ object, so the text does not depend
    // on getters being registered for them.
    c.repr<[](const Jma& s) {
        return fmt("JMA(period={}, phase={}, power={})", s.period(), s.phase(), s.power());
    }>();
}

TAVELO_CLASS(AdaptiveLaguerre, AdaptiveLaguerre) {
    price_series_class(c);
    c.getter<"period", &AdaptiveLaguerre::period>();
    c.repr<[](const AdaptiveLaguerre& s) {
        return fmt("AdaptiveLaguerre(period={})", s.period());
    }>();
}

// Each of the three settings is both a getter and part of the text. A change to one of these
// accessors has to be carried through in both places.
TAVELO_CLASS(ALMA, Alma) {
    price_series_class(c);
    c.getter<"period", &Alma::period>();
    c.getter<"offset", &Alma::offset>();
    c.getter<"sigma", &Alma::sigma>();
    c.repr<[](const Alma& s) {
        return fmt("ALMA(period={}, offset={}, sigma={})", s.period(), s.offset(), s.sigma());
    }>();
}

TAVELO_CLASS(SWMA, Swma) {
    price_series_class(c);
    c.getter<"period", &Swma::period>();
    c.repr<[](const Swma& s) { return fmt("SWMA(period={})", s.period()); }>();
}

TAVELO_CLASS(GMA, Gma) {
    price_series_class(c);
    c.getter<"period", &Gma::period>();
    c.repr<[](const Gma& s) { return fmt("GMA(period={})", s.period()); }>();
}

// The two macro arguments differ in case: MedianMA is the name that also appears in the text,
// MedianMa the C++ type. The text is typed by hand, so renaming the class means changing it too.
TAVELO_CLASS(MedianMA, MedianMa) {
    price_series_class(c);
    c.getter<"period", &MedianMa::period>();
    c.repr<[](const MedianMa& s) { return fmt("MedianMA(period={})", s.period()); }>();
}

TAVELO_CLASS(MIDPOINT, Midpoint) {
    price_series_class(c);
    c.getter<"period", &Midpoint::period>();
    c.repr<[](const Midpoint& s) { return fmt("MIDPOINT(period={})", s.period()); }>();
}

// Does not go through price_series_class, because that helper calls batch without a length message
// and also requires a batch_fast. Here batch is given LENGTH_MESSAGE and is the only batch form
// registered.
TAVELO_CLASS(MIDPRICE, Midprice) {
    c.ctor<&Midprice::create>();
    c.method<"update", &Midprice::update>();
    c.batch<"batch", &Midprice::batch>(Midprice::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Midprice::period>();
    c.repr<[](const Midprice& s) { return fmt("MIDPRICE(period={})", s.period()); }>();
}

// The price transforms: update(candle), a column batch, no parameters.
template <class T>
void price_transform_class(ClassBuilder<T>& c) {
    // T needs create, update, batch and a LENGTH_MESSAGE value, but no batch_fast, so a type fit
    // for this helper need not fit price_series_class.
    c.template ctor<&T::create>();
    c.template method<"update", &T::update>();
    c.template batch<"batch", &T::batch>(T::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(TypicalPrice, TypicalPrice) {
    price_transform_class(c);
    c.repr<[](const TypicalPrice&) { return std::string("TypicalPrice()"); }>();
}

TAVELO_CLASS(MedianPrice, MedianPrice) {
    price_transform_class(c);
    c.repr<[](const MedianPrice&) { return std::string("MedianPrice()"); }>();
}

TAVELO_CLASS(WeightedClose, WeightedClose) {
    price_transform_class(c);
    c.repr<[](const WeightedClose&) { return std::string("WeightedClose()"); }>();
}

// The text follows the upper-case class name AVGPRICE, not the C++ spelling AvgPrice. The empty
// parentheses stand for a constructor without parameters.
TAVELO_CLASS(AVGPRICE, AvgPrice) {
    price_transform_class(c);
    c.repr<[](const AvgPrice&) { return std::string("AVGPRICE()"); }>();
}

// Takes one value per update like the averages above, so it can share their helper although it is
// an oscillator.
TAVELO_CLASS(CMO, Cmo) {
    price_series_class(c);
    c.getter<"period", &Cmo::period>();
    c.getter<"value", &Cmo::value>();
    c.repr<[](const Cmo& s) { return fmt("CMO(period={})", s.period()); }>();
}

}  // namespace tavelo::py
