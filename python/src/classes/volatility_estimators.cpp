// Python classes of the volatility estimators and regimes: the range-based and
// close-to-close estimators, GARCH(1,1) and EWMA volatility, the volatility
// regimes, range expansion and choppiness, and the relative-volatility
// oscillators.
//
// batch_fast, where a class has it, is the exact batch: none of these classes
// has a vectorised path.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/volatility/choppiness.hpp"
#include "tavelo/volatility/estimators.hpp"
#include "tavelo/volatility/garch.hpp"
#include "tavelo/volatility/regimes.hpp"
#include "tavelo/volatility/relative_volatility.hpp"

namespace tavelo::py {

// Exposes the volatility estimators, regimes and oscillators to Python, each body registering a
// constructor, update for one step, batch for whole inputs and the common methods. Two patterns
// run through the classes: those whose batch carries a LENGTH_MESSAGE have no batch_fast, and
// those without the message have both forms. Getters then give out settings and, for some classes,
// the value. Most bodies end with a repr built from the accessors of the object; five classes
// register none.
TAVELO_CLASS(ParkinsonVolatility, ParkinsonVolatility) {
    c.ctor<&ParkinsonVolatility::create>();
    c.method<"update", &ParkinsonVolatility::update>();
    c.batch<"batch", &ParkinsonVolatility::batch>(ParkinsonVolatility::LENGTH_MESSAGE);
    c.common();
    // One attribute covers what the repr prints as two numbers, period and trading_periods. The
    // repr reads them through separate accessors that are not registered for Python.
    c.getter<"periods", &ParkinsonVolatility::periods>();
    c.repr<[](const ParkinsonVolatility& s) {
        // Filled by position: a period of 20 with trading_periods of 252 prints
        // ParkinsonVolatility(period=20, trading_periods=252). The three estimators that follow
        // use the same two labels, so their texts differ in the class name alone.
        return fmt("ParkinsonVolatility(period={}, trading_periods={})", s.period(),
                   s.trading_periods());
    }>();
}

TAVELO_CLASS(GarmanKlassVolatility, GarmanKlassVolatility) {
    c.ctor<&GarmanKlassVolatility::create>();
    c.method<"update", &GarmanKlassVolatility::update>();
    c.batch<"batch", &GarmanKlassVolatility::batch>(GarmanKlassVolatility::LENGTH_MESSAGE);
    c.common();
    c.getter<"periods", &GarmanKlassVolatility::periods>();
    c.repr<[](const GarmanKlassVolatility& s) {
        return fmt("GarmanKlassVolatility(period={}, trading_periods={})", s.period(),
                   s.trading_periods());
    }>();
}

TAVELO_CLASS(RogersSatchellVolatility, RogersSatchellVolatility) {
    c.ctor<&RogersSatchellVolatility::create>();
    c.method<"update", &RogersSatchellVolatility::update>();
    c.batch<"batch", &RogersSatchellVolatility::batch>(RogersSatchellVolatility::LENGTH_MESSAGE);
    c.common();
    c.getter<"periods", &RogersSatchellVolatility::periods>();
    c.repr<[](const RogersSatchellVolatility& s) {
        return fmt("RogersSatchellVolatility(period={}, trading_periods={})", s.period(),
                   s.trading_periods());
    }>();
}

TAVELO_CLASS(YangZhangVolatility, YangZhangVolatility) {
    c.ctor<&YangZhangVolatility::create>();
    c.method<"update", &YangZhangVolatility::update>();
    c.batch<"batch", &YangZhangVolatility::batch>(YangZhangVolatility::LENGTH_MESSAGE);
    c.common();
    c.getter<"periods", &YangZhangVolatility::periods>();
    // An extra attribute that the other range-based estimators do not have. The repr leaves it
    // out, so it has to be read directly.
    c.getter<"k", &YangZhangVolatility::k>();
    c.repr<[](const YangZhangVolatility& s) {
        return fmt("YangZhangVolatility(period={}, trading_periods={})", s.period(),
                   s.trading_periods());
    }>();
}

TAVELO_CLASS(HistoricalVolatility, HistoricalVolatility) {
    c.ctor<&HistoricalVolatility::create>();
    c.method<"update", &HistoricalVolatility::update>();
    // No length message, in contrast to the four estimators above: this class works on one series,
    // which has no second column to disagree with.
    c.batch<"batch", &HistoricalVolatility::batch>();
    c.batch<"batch_fast", &HistoricalVolatility::batch_fast>();
    c.common();
    c.getter<"periods", &HistoricalVolatility::periods>();
    // Lets Python read the value without feeding another input through update. The four
    // range-based classes above register no such attribute.
    c.getter<"value", &HistoricalVolatility::value>();
    c.repr<[](const HistoricalVolatility& s) {
        return fmt("HistoricalVolatility(period={}, trading_periods={})", s.period(),
                   s.trading_periods());
    }>();
}

TAVELO_CLASS(RealizedVolatility, RealizedVolatility) {
    c.ctor<&RealizedVolatility::create>();
    c.method<"update", &RealizedVolatility::update>();
    c.batch<"batch", &RealizedVolatility::batch>();
    c.batch<"batch_fast", &RealizedVolatility::batch_fast>();
    c.common();
    // A single period here, where HistoricalVolatility has periods. Code that handles several
    // estimators must not expect one attribute name across them.
    c.getter<"period", &RealizedVolatility::period>();
    c.repr<[](const RealizedVolatility& s) { return fmt("RealizedVolatility(period={})", s.period()); }>();
}

TAVELO_CLASS(BipowerVariation, BipowerVariation) {
    c.ctor<&BipowerVariation::create>();
    c.method<"update", &BipowerVariation::update>();
    c.batch<"batch", &BipowerVariation::batch>();
    c.batch<"batch_fast", &BipowerVariation::batch_fast>();
    c.common();
    c.getter<"period", &BipowerVariation::period>();
    c.repr<[](const BipowerVariation& s) { return fmt("BipowerVariation(period={})", s.period()); }>();
}

TAVELO_CLASS(JumpIndicator, JumpIndicator) {
    c.ctor<&JumpIndicator::create>();
    c.method<"update", &JumpIndicator::update>();
    c.batch<"batch", &JumpIndicator::batch>();
    c.batch<"batch_fast", &JumpIndicator::batch_fast>();
    c.common();
    c.getter<"period", &JumpIndicator::period>();
    // Registered on its own and printed in the repr, so an instance can be rebuilt from its text
    // or its attributes without a params tuple.
    c.getter<"threshold", &JumpIndicator::threshold>();
    c.repr<[](const JumpIndicator& s) {
        return fmt("JumpIndicator(period={}, threshold={})", s.period(), s.threshold());
    }>();
}

TAVELO_CLASS(Garch11, Garch11) {
    c.ctor<&Garch11::create>();
    c.method<"update", &Garch11::update>();
    c.batch<"batch", &Garch11::batch>();
    c.batch<"batch_fast", &Garch11::batch_fast>();
    c.common();
    // This class registers no repr, so its settings are read from Python through params.
    c.getter<"params", &Garch11::params>();
    // Kept apart from params and value, so the three can be read independently of one another.
    c.getter<"unconditional_variance", &Garch11::unconditional_variance>();
    c.getter<"value", &Garch11::value>();
}

TAVELO_CLASS(EwmaVolatility, EwmaVolatility) {
    c.ctor<&EwmaVolatility::create>();
    c.method<"update", &EwmaVolatility::update>();
    c.batch<"batch", &EwmaVolatility::batch>();
    c.batch<"batch_fast", &EwmaVolatility::batch_fast>();
    c.common();
    // The trailing underscore is needed because lambda is a reserved word in Python, where
    // obj.lambda would be a syntax error. In C++ it is an ordinary identifier, so the accessor
    // keeps the plain name.
    c.getter<"lambda_", &EwmaVolatility::lambda>();
    c.getter<"value", &EwmaVolatility::value>();
}

TAVELO_CLASS(RegimeLabel, RegimeLabel) {
    c.ctor<&RegimeLabel::create>();
    c.method<"update", &RegimeLabel::update>();
    c.batch<"batch", &RegimeLabel::batch>();
    c.batch<"batch_fast", &RegimeLabel::batch_fast>();
    c.common();
    // Two separate getters instead of one periods attribute, with the same names as the labels in
    // the repr.
    c.getter<"vol_period", &RegimeLabel::vol_period>();
    c.getter<"lookback", &RegimeLabel::lookback>();
    c.repr<[](const RegimeLabel& s) {
        return fmt("RegimeLabel(vol_period={}, lookback={})", s.vol_period(), s.lookback());
    }>();
}

TAVELO_CLASS(VolatilityCone, VolatilityCone) {
    c.ctor<&VolatilityCone::create>();
    c.method<"update", &VolatilityCone::update>();
    // The one class here with several values per bar: five, so batch returns a Matrix and not an
    // array('d'). The 5 has to stay equal to the number of values VolatilityCone::batch writes.
    c.batch<"batch", &VolatilityCone::batch, 5>(VolatilityCone::LENGTH_MESSAGE);
    c.common();
    c.getter<"windows", &VolatilityCone::windows>();
}

TAVELO_CLASS(VolatilityOfVolatility, VolatilityOfVolatility) {
    c.ctor<&VolatilityOfVolatility::create>();
    c.method<"update", &VolatilityOfVolatility::update>();
    c.batch<"batch", &VolatilityOfVolatility::batch>();
    c.batch<"batch_fast", &VolatilityOfVolatility::batch_fast>();
    c.common();
    c.getter<"value", &VolatilityOfVolatility::value>();
    // Shares its attribute name with VolatilityCone, but the two getters call different classes,
    // so the shape of one result should not be assumed for the other.
    c.getter<"windows", &VolatilityOfVolatility::windows>();
}

TAVELO_CLASS(VolatilityRatio, VolatilityRatio) {
    c.ctor<&VolatilityRatio::create>();
    c.method<"update", &VolatilityRatio::update>();
    // Carries a length message and so, like the other classes of this kind, has no batch_fast.
    c.batch<"batch", &VolatilityRatio::batch>(VolatilityRatio::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &VolatilityRatio::period>();
    c.repr<[](const VolatilityRatio& s) { return fmt("VolatilityRatio(period={})", s.period()); }>();
}

TAVELO_CLASS(ChoppinessIndex, ChoppinessIndex) {
    c.ctor<&ChoppinessIndex::create>();
    c.method<"update", &ChoppinessIndex::update>();
    c.batch<"batch", &ChoppinessIndex::batch>(ChoppinessIndex::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &ChoppinessIndex::period>();
    c.repr<[](const ChoppinessIndex& s) { return fmt("ChoppinessIndex(period={})", s.period()); }>();
}

TAVELO_CLASS(ChaikinVolatility, ChaikinVolatility) {
    c.ctor<&ChaikinVolatility::create>();
    c.method<"update", &ChaikinVolatility::update>();
    c.batch<"batch", &ChaikinVolatility::batch>(ChaikinVolatility::LENGTH_MESSAGE);
    c.common();
    c.getter<"periods", &ChaikinVolatility::periods>();
    c.repr<[](const ChaikinVolatility& s) {
        // Splits the pair by position: the first element is printed as ema_period and the second
        // as roc_period. A third element in periods() would stop this from compiling, while a swap
        // of the two would just print them under the wrong labels.
        const auto [e, r] = s.periods();
        return fmt("ChaikinVolatility(ema_period={}, roc_period={})", e, r);
    }>();
}

TAVELO_CLASS(MassIndex, MassIndex) {
    c.ctor<&MassIndex::create>();
    c.method<"update", &MassIndex::update>();
    c.batch<"batch", &MassIndex::batch>(MassIndex::LENGTH_MESSAGE);
    c.common();
    c.getter<"periods", &MassIndex::periods>();
    c.getter<"value", &MassIndex::value>();
    c.repr<[](const MassIndex& s) {
        // The same unpacking with a different second label: periods of 9 and 25 print as
        // MassIndex(ema_period=9, sum_period=25).
        const auto [e, n] = s.periods();
        return fmt("MassIndex(ema_period={}, sum_period={})", e, n);
    }>();
}

// The Python name has RVI in capitals while the C++ type is RviVolatility. The repr string must
// follow the Python spelling, as it is not derived from either name.
TAVELO_CLASS(RVIVolatility, RviVolatility) {
    c.ctor<&RviVolatility::create>();
    c.method<"update", &RviVolatility::update>();
    c.batch<"batch", &RviVolatility::batch>();
    c.batch<"batch_fast", &RviVolatility::batch_fast>();
    c.common();
    c.getter<"period", &RviVolatility::period>();
    c.getter<"value", &RviVolatility::value>();
    c.repr<[](const RviVolatility& s) { return fmt("RVIVolatility(period={})", s.period()); }>();
}

TAVELO_CLASS(WAVE_PM, WavePm) {
    c.ctor<&WavePm::create>();
    c.method<"update", &WavePm::update>();
    c.batch<"batch", &WavePm::batch>();
    c.batch<"batch_fast", &WavePm::batch_fast>();
    c.common();
    // Without a repr, these two getters are how Python reads the settings of an instance. Both
    // must stay registered for code that copies or logs one.
    c.getter<"length", &WavePm::length>();
    c.getter<"smoothing", &WavePm::smoothing>();
}

}  // namespace tavelo::py
