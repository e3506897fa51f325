// Python classes of the true range and the average true range: TrueRange,
// ATR and NATR.
#include <array>
#include <span>

#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/volatility/atr.hpp"

namespace tavelo::py {

TAVELO_CLASS(TrueRange, TrueRange) {
    c.ctor<&TrueRange::create>();
    c.method<"update", &TrueRange::update>();
    c.batch<"batch", &TrueRange::batch>(TrueRange::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const TrueRange&) { return fmt("TrueRange()"); }>();
}

TAVELO_CLASS(ATR, Atr) {
    c.ctor<&Atr::create>();
    c.method<"update", &Atr::update>();
    c.batch<"batch", &Atr::batch>(Atr::LENGTH_MESSAGE);
    // batch_fast checks the columns as its kernel reads them (one pass over
    // the input), refusing them with the same plain ValueError.
    c.batch<"batch_fast", &Atr::batch_fast>(Atr::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Atr::period>();
    c.repr<[](const Atr& s) { return fmt("ATR(period={})", s.period()); }>();
}

TAVELO_CLASS(NATR, Natr) {
    c.ctor<&Natr::create>();
    c.method<"update", &Natr::update>();
    c.batch<"batch", &Natr::batch>(Natr::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Natr::period>();
    c.getter<"value", &Natr::value>();
    c.repr<[](const Natr& s) { return fmt("NATR(period={})", s.period()); }>();
}

}  // namespace tavelo::py
