// Python classes of the RSI family and the price-series momentum oscillators.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/oscillators/anchored_rsi.hpp"
#include "tavelo/oscillators/connors_rsi.hpp"
#include "tavelo/oscillators/derivative_oscillator.hpp"
#include "tavelo/oscillators/disparity_index.hpp"
#include "tavelo/oscillators/dynamic_momentum_index.hpp"
#include "tavelo/oscillators/efficiency_filters.hpp"
#include "tavelo/oscillators/qqe.hpp"
#include "tavelo/oscillators/rmi.hpp"
#include "tavelo/oscillators/rsi.hpp"
#include "tavelo/oscillators/rsx_laguerre.hpp"
#include "tavelo/oscillators/stoch_fisher_rsi.hpp"
#include "tavelo/oscillators/tii.hpp"
#include "tavelo/oscillators/trend_strength_index.hpp"
#include "tavelo/oscillators/tsi.hpp"

namespace tavelo::py {

// The plain pattern that most classes below follow: constructor, update, both batch forms, the
// common methods, then getters and text. The value getter reads the object without feeding it a
// new price, whereas update takes part in the running calculation.
TAVELO_CLASS(RSI, Rsi) {
    c.ctor<&Rsi::create>();
    c.method<"update", &Rsi::update>();
    c.batch<"batch", &Rsi::batch>();
    c.batch<"batch_fast", &Rsi::batch_fast>();
    c.common();
    c.getter<"period", &Rsi::period>();
    c.getter<"value", &Rsi::value>();
    c.repr<[](const Rsi& s) { return fmt("RSI(period={})", s.period()); }>();
}

TAVELO_CLASS(ConnorsRSI, ConnorsRsi) {
    c.ctor<&ConnorsRsi::create>();
    c.method<"update", &ConnorsRsi::update>();
    c.batch<"batch", &ConnorsRsi::batch>();
    c.batch<"batch_fast", &ConnorsRsi::batch_fast>();
    c.common();
    // Three separate periods shape this class, so each key carries its own suffix. For 3, 2 and
    // 100 the text is "ConnorsRSI(period_rsi=3, period_streak=2, period_rank=100)"; the argument
    // order must stay that of the keys.
    c.repr<[](const ConnorsRsi& s) {
        return fmt("ConnorsRSI(period_rsi={}, period_streak={}, period_rank={})", s.period_rsi(),
                   s.period_streak(), s.period_rank());
    }>();
}

// Python reads the settings through the one getter periods, while the text calls rsi_period() and
// stoch_period() one by one. A new setting would have to be added to both.
TAVELO_CLASS(StochRSI, StochRsi) {
    c.ctor<&StochRsi::create>();
    c.method<"update", &StochRsi::update>();
    c.batch<"batch", &StochRsi::batch>();
    c.batch<"batch_fast", &StochRsi::batch_fast>();
    c.common();
    c.getter<"value", &StochRsi::value>();
    c.getter<"periods", &StochRsi::periods>();
    c.repr<[](const StochRsi& s) {
        return fmt("StochRSI(rsi_period={}, stoch_period={})", s.rsi_period(), s.stoch_period());
    }>();
}

TAVELO_CLASS(FisherRSI, FisherRsi) {
    c.ctor<&FisherRsi::create>();
    c.method<"update", &FisherRsi::update>();
    c.batch<"batch", &FisherRsi::batch>();
    c.batch<"batch_fast", &FisherRsi::batch_fast>();
    c.common();
    c.getter<"period", &FisherRsi::period>();
    c.repr<[](const FisherRsi& s) { return fmt("FisherRSI(period={})", s.period()); }>();
}

// Differs from its neighbours in two ways: batch carries an extra template argument of 2, which
// the other classes in this file leave at its default, and no batch_fast is registered. Copying
// the usual block over this one would lose the first and ask Qqe for the second.
TAVELO_CLASS(QQE, Qqe) {
    c.ctor<&Qqe::create>();
    c.method<"update", &Qqe::update>();
    c.batch<"batch", &Qqe::batch, 2>();
    c.common();
    c.getter<"factor", &Qqe::factor>();
}

// Has no getters or text of its own, so whatever Python sees beyond the constructor, update and
// the two batch forms comes from common().
TAVELO_CLASS(DerivativeOscillator, DerivativeOscillator) {
    c.ctor<&DerivativeOscillator::create>();
    c.method<"update", &DerivativeOscillator::update>();
    c.batch<"batch", &DerivativeOscillator::batch>();
    c.batch<"batch_fast", &DerivativeOscillator::batch_fast>();
    c.common();
}

// The one class in this file with a second method next to update. It is registered in the same
// way, so set_anchor is called on a live object between updates, not passed as a constructor
// setting.
TAVELO_CLASS(AnchoredRSI, AnchoredRsi) {
    c.ctor<&AnchoredRsi::create>();
    c.method<"update", &AnchoredRsi::update>();
    c.method<"set_anchor", &AnchoredRsi::set_anchor>();
    c.batch<"batch", &AnchoredRsi::batch>();
    c.batch<"batch_fast", &AnchoredRsi::batch_fast>();
    c.common();
    c.getter<"value", &AnchoredRsi::value>();
    // The format string has no placeholder and the object is unnamed, so the text is the same
    // before and after set_anchor.
    c.repr<[](const AnchoredRsi&) { return fmt("AnchoredRSI()"); }>();
}

// Period and momentum are independent settings, so both have a getter and both are in the text;
// two objects that share a period can still be told apart.
TAVELO_CLASS(RMI, Rmi) {
    c.ctor<&Rmi::create>();
    c.method<"update", &Rmi::update>();
    c.batch<"batch", &Rmi::batch>();
    c.batch<"batch_fast", &Rmi::batch_fast>();
    c.common();
    c.getter<"period", &Rmi::period>();
    c.getter<"momentum", &Rmi::momentum>();
    c.repr<[](const Rmi& s) {
        return fmt("RMI(period={}, momentum={})", s.period(), s.momentum());
    }>();
}

// The setting is called length here, not period, in the getter as well as in the text. Python code
// that reads period from the other classes cannot treat this one alike.
TAVELO_CLASS(RSX, Rsx) {
    c.ctor<&Rsx::create>();
    c.method<"update", &Rsx::update>();
    c.batch<"batch", &Rsx::batch>();
    c.batch<"batch_fast", &Rsx::batch_fast>();
    c.common();
    c.getter<"length", &Rsx::length>();
    c.repr<[](const Rsx& s) { return fmt("RSX(length={})", s.length()); }>();
}

// Described by gamma and not by a period, so gamma is the only setting that the getter and the
// text show.
TAVELO_CLASS(LaguerreRSI, LaguerreRsi) {
    c.ctor<&LaguerreRsi::create>();
    c.method<"update", &LaguerreRsi::update>();
    c.batch<"batch", &LaguerreRsi::batch>();
    c.batch<"batch_fast", &LaguerreRsi::batch_fast>();
    c.common();
    c.getter<"gamma", &LaguerreRsi::gamma>();
    c.repr<[](const LaguerreRsi& s) { return fmt("LaguerreRSI(gamma={})", s.gamma()); }>();
}

TAVELO_CLASS(DynamicMomentumIndex, DynamicMomentumIndex) {
    c.ctor<&DynamicMomentumIndex::create>();
    c.method<"update", &DynamicMomentumIndex::update>();
    c.batch<"batch", &DynamicMomentumIndex::batch>();
    c.batch<"batch_fast", &DynamicMomentumIndex::batch_fast>();
    c.common();
    c.getter<"period", &DynamicMomentumIndex::period>();
    c.repr<[](const DynamicMomentumIndex& s) {
        return fmt("DynamicMomentumIndex(period={})", s.period());
    }>();
}

TAVELO_CLASS(TSI, Tsi) {
    c.ctor<&Tsi::create>();
    c.method<"update", &Tsi::update>();
    c.batch<"batch", &Tsi::batch>();
    c.batch<"batch_fast", &Tsi::batch_fast>();
    c.common();
    c.getter<"periods", &Tsi::periods>();
    c.getter<"value", &Tsi::value>();
    // The keys drop the _period ending of the accessors: long_period() of 25 and short_period() of
    // 13 give "TSI(long=25, short=13)". The long period comes first, and the arguments have to
    // keep that order.
    c.repr<[](const Tsi& s) {
        return fmt("TSI(long={}, short={})", s.long_period(), s.short_period());
    }>();
}

TAVELO_CLASS(TII, Tii) {
    c.ctor<&Tii::create>();
    c.method<"update", &Tii::update>();
    c.batch<"batch", &Tii::batch>();
    c.batch<"batch_fast", &Tii::batch_fast>();
    c.common();
    c.getter<"periods", &Tii::periods>();
    c.getter<"value", &Tii::value>();
    // Here the keys keep the full accessor names, since the two periods belong to different steps
    // and "sma" or "dev" alone would not read as a length.
    c.repr<[](const Tii& s) {
        return fmt("TII(sma_period={}, dev_period={})", s.sma_period(), s.dev_period());
    }>();
}

// The class name is in upper case with underscores while the C++ type is in mixed case, so a
// search for one spelling does not find the other. Both settings, period and smoothing, are
// readable as getters.
TAVELO_CLASS(POLARIZED_FRACTAL_EFFICIENCY, PolarizedFractalEfficiency) {
    c.ctor<&PolarizedFractalEfficiency::create>();
    c.method<"update", &PolarizedFractalEfficiency::update>();
    c.batch<"batch", &PolarizedFractalEfficiency::batch>();
    c.batch<"batch_fast", &PolarizedFractalEfficiency::batch_fast>();
    c.common();
    c.getter<"period", &PolarizedFractalEfficiency::period>();
    c.getter<"smoothing", &PolarizedFractalEfficiency::smoothing>();
}

TAVELO_CLASS(VerticalHorizontalFilter, VerticalHorizontalFilter) {
    c.ctor<&VerticalHorizontalFilter::create>();
    c.method<"update", &VerticalHorizontalFilter::update>();
    c.batch<"batch", &VerticalHorizontalFilter::batch>();
    c.batch<"batch_fast", &VerticalHorizontalFilter::batch_fast>();
    c.common();
    c.getter<"period", &VerticalHorizontalFilter::period>();
    c.repr<[](const VerticalHorizontalFilter& s) {
        return fmt("VerticalHorizontalFilter(period={})", s.period());
    }>();
}

TAVELO_CLASS(DisparityIndex, DisparityIndex) {
    c.ctor<&DisparityIndex::create>();
    c.method<"update", &DisparityIndex::update>();
    c.batch<"batch", &DisparityIndex::batch>();
    c.batch<"batch_fast", &DisparityIndex::batch_fast>();
    c.common();
    c.getter<"period", &DisparityIndex::period>();
    c.repr<[](const DisparityIndex& s) { return fmt("DisparityIndex(period={})", s.period()); }>();
}

TAVELO_CLASS(TREND_STRENGTH_INDEX, TrendStrengthIndex) {
    c.ctor<&TrendStrengthIndex::create>();
    c.method<"update", &TrendStrengthIndex::update>();
    c.batch<"batch", &TrendStrengthIndex::batch>();
    c.batch<"batch_fast", &TrendStrengthIndex::batch_fast>();
    c.common();
    c.getter<"period", &TrendStrengthIndex::period>();
    // The text repeats the upper-case class name and not the C++ type name, so what is printed
    // matches what the user typed in Python.
    c.repr<[](const TrendStrengthIndex& s) {
        return fmt("TREND_STRENGTH_INDEX(period={})", s.period());
    }>();
}

}  // namespace tavelo::py
