// Python classes of the volume and money-flow family: the cumulative volume
// lines, the accumulation/distribution lines, the volume activity measures, the
// VWAP forms, the volume-weighted averages, the volume oscillators, MFI, the
// Chaikin, Twiggs, Klinger and demand studies and ease of movement.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/volume/accumulation.hpp"
#include "tavelo/volume/activity.hpp"
#include "tavelo/volume/chaikin.hpp"
#include "tavelo/volume/cumulative_lines.hpp"
#include "tavelo/volume/klinger.hpp"
#include "tavelo/volume/mfi.hpp"
#include "tavelo/volume/twiggs.hpp"
#include "tavelo/volume/volume_oscillators.hpp"
#include "tavelo/volume/vwap.hpp"
#include "tavelo/volume/vwma.hpp"

namespace tavelo::py {

// Binds each volume indicator's C++ type to a Python class: the first macro argument is the
// Python-side name, the second the type that does the work. Each body registers the constructor,
// the update and the batch, then the common members, and after those the getters and text form
// where it has them. No indicator arithmetic happens here, as the registered names point straight
// at the indicator's own member functions. The module's execution step looks classes up by name
// and skips a name that has no definition, so a missing class raises no error at import.
TAVELO_CLASS(OBV, Obv) {
    c.ctor<&Obv::create>();
    c.method<"update", &Obv::update>();
    // The message comes from the indicator type, so its wording is kept with the C++ class and is
    // not repeated in the binding.
    c.batch<"batch", &Obv::batch>(Obv::LENGTH_MESSAGE);
    c.common();
    c.getter<"value", &Obv::value>();
    // The lambda is a template argument, so it cannot capture anything: the text can depend only
    // on the object passed in. The name inside it is a plain literal, not taken from the macro's
    // first argument, so renaming the Python class means changing both.
    c.repr<[](const Obv&) { return std::string("OBV()"); }>();
}

TAVELO_CLASS(VolumePriceTrend, VolumePriceTrend) {
    c.ctor<&VolumePriceTrend::create>();
    c.method<"update", &VolumePriceTrend::update>();
    c.batch<"batch", &VolumePriceTrend::batch>(VolumePriceTrend::LENGTH_MESSAGE);
    c.common();
    // Besides this class, only OBV, ADL and VWMA register a value getter in their bodies.
    c.getter<"value", &VolumePriceTrend::value>();
    c.repr<[](const VolumePriceTrend&) { return std::string("VolumePriceTrend()"); }>();
}

TAVELO_CLASS(NVI, Nvi) {
    c.ctor<&Nvi::create>();
    c.method<"update", &Nvi::update>();
    c.batch<"batch", &Nvi::batch>(Nvi::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const Nvi&) { return std::string("NVI()"); }>();
}

// Registers the same set of members as NVI, over its own C++ type; a member added to one of the
// pair does not reach the other by itself.
TAVELO_CLASS(PVI, Pvi) {
    c.ctor<&Pvi::create>();
    c.method<"update", &Pvi::update>();
    c.batch<"batch", &Pvi::batch>(Pvi::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const Pvi&) { return std::string("PVI()"); }>();
}

TAVELO_CLASS(ADL, Adl) {
    c.ctor<&Adl::create>();
    c.method<"update", &Adl::update>();
    c.batch<"batch", &Adl::batch>(Adl::LENGTH_MESSAGE);
    c.common();
    c.getter<"value", &Adl::value>();
    c.repr<[](const Adl&) { return std::string("ADL()"); }>();
}

TAVELO_CLASS(IntradayIntensity, IntradayIntensity) {
    c.ctor<&IntradayIntensity::create>();
    c.method<"update", &IntradayIntensity::update>();
    c.batch<"batch", &IntradayIntensity::batch>(IntradayIntensity::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const IntradayIntensity&) { return std::string("IntradayIntensity()"); }>();
}

// The Python name keeps mixed case here, unlike ADL or NVI, and the text form has to spell it the
// same way.
TAVELO_CLASS(Wad, Wad) {
    c.ctor<&Wad::create>();
    c.method<"update", &Wad::update>();
    c.batch<"batch", &Wad::batch>(Wad::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const Wad&) { return std::string("Wad()"); }>();
}

TAVELO_CLASS(TradeVolumeIndex, TradeVolumeIndex) {
    c.ctor<&TradeVolumeIndex::create>();
    c.method<"update", &TradeVolumeIndex::update>();
    c.batch<"batch", &TradeVolumeIndex::batch>(TradeVolumeIndex::LENGTH_MESSAGE);
    c.common();
    c.getter<"min_tick", &TradeVolumeIndex::min_tick>();
    c.repr<[](const TradeVolumeIndex& s) {
        // Reads the same accessor as the min_tick property, so the printed setting and the
        // property come from one source.
        return fmt("TradeVolumeIndex(min_tick={})", s.min_tick());
    }>();
}

TAVELO_CLASS(ForceIndex, ForceIndex) {
    c.ctor<&ForceIndex::create>();
    c.method<"update", &ForceIndex::update>();
    c.batch<"batch", &ForceIndex::batch>(ForceIndex::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &ForceIndex::period>();
    // The period is read when the text is asked for: an object whose period() is 13 prints as
    // ForceIndex(period=13).
    c.repr<[](const ForceIndex& s) { return fmt("ForceIndex(period={})", s.period()); }>();
}

TAVELO_CLASS(MarketFacilitationIndex, MarketFacilitationIndex) {
    c.ctor<&MarketFacilitationIndex::create>();
    c.method<"update", &MarketFacilitationIndex::update>();
    c.batch<"batch", &MarketFacilitationIndex::batch>(MarketFacilitationIndex::LENGTH_MESSAGE);
    c.common();
    // The parameter is left unnamed because the text is constant; every object of this class
    // prints alike.
    c.repr<[](const MarketFacilitationIndex&) {
        return std::string("MarketFacilitationIndex()");
    }>();
}

TAVELO_CLASS(BetterVolume, BetterVolume) {
    c.ctor<&BetterVolume::create>();
    c.method<"update", &BetterVolume::update>();
    c.batch<"batch", &BetterVolume::batch>(BetterVolume::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &BetterVolume::period>();
    c.repr<[](const BetterVolume& s) { return fmt("BetterVolume(period={})", s.period()); }>();
}

// Unlike most bodies here, this one adds no getter and no text form after common(), so a setting
// that should be visible from Python has to be registered explicitly.
TAVELO_CLASS(VWAP, Vwap) {
    c.ctor<&Vwap::create>();
    c.method<"update", &Vwap::update>();
    c.batch<"batch", &Vwap::batch>(Vwap::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(AnchoredVWAP, AnchoredVwap) {
    c.ctor<&AnchoredVwap::create>();
    c.method<"update", &AnchoredVwap::update>();
    // The only member besides update that this file registers through c.method. The text form
    // below reads nothing from the object, so setting an anchor does not change how it prints.
    c.method<"set_anchor", &AnchoredVwap::set_anchor>();
    c.batch<"batch", &AnchoredVwap::batch>(AnchoredVwap::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const AnchoredVwap&) { return std::string("AnchoredVWAP()"); }>();
}

TAVELO_CLASS(RollingVWAP, RollingVwap) {
    c.ctor<&RollingVwap::create>();
    c.method<"update", &RollingVwap::update>();
    c.batch<"batch", &RollingVwap::batch>(RollingVwap::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &RollingVwap::period>();
    // Prints the Python spelling RollingVWAP, not the C++ type name RollingVwap, so the text
    // matches what a Python caller writes.
    c.repr<[](const RollingVwap& s) { return fmt("RollingVWAP(period={})", s.period()); }>();
}

TAVELO_CLASS(VWMA, Vwma) {
    c.ctor<&Vwma::create>();
    c.method<"update", &Vwma::update>();
    c.batch<"batch", &Vwma::batch>(Vwma::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Vwma::period>();
    c.getter<"value", &Vwma::value>();
    c.repr<[](const Vwma& s) { return fmt("VWMA(period={})", s.period()); }>();
}

TAVELO_CLASS(EVWMA, Evwma) {
    c.ctor<&Evwma::create>();
    c.method<"update", &Evwma::update>();
    c.batch<"batch", &Evwma::batch>(Evwma::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Evwma::period>();
    c.repr<[](const Evwma& s) { return fmt("EVWMA(period={})", s.period()); }>();
}

TAVELO_CLASS(VolumeWeightedMacd, VolumeWeightedMacd) {
    c.ctor<&VolumeWeightedMacd::create>();
    c.method<"update", &VolumeWeightedMacd::update>();
    // The only batch here with a further template argument. It is fixed at compile time, so it
    // cannot vary with the periods an object was built with.
    c.batch<"batch", &VolumeWeightedMacd::batch, 3>(VolumeWeightedMacd::LENGTH_MESSAGE);
    c.common();
    c.getter<"periods", &VolumeWeightedMacd::periods>();
    c.repr<[](const VolumeWeightedMacd& s) {
        // The property hands out the periods together, while the text reads them one by one.
        // Arguments fill the placeholders by position, so their order must follow the labels: 12,
        // 26 and 9 print as VolumeWeightedMacd(fast=12, slow=26, signal=9).
        return fmt("VolumeWeightedMacd(fast={}, slow={}, signal={})", s.fast(), s.slow(),
                   s.signal());
    }>();
}

TAVELO_CLASS(VolumeOscillator, VolumeOscillator) {
    c.ctor<&VolumeOscillator::create>();
    c.method<"update", &VolumeOscillator::update>();
    // The only batch in this file registered without a length message, so this line and its
    // neighbours' are not interchangeable.
    c.batch<"batch", &VolumeOscillator::batch>();
    c.common();
    c.getter<"periods", &VolumeOscillator::periods>();
    c.repr<[](const VolumeOscillator& s) {
        // Takes the first of the pair as fast and the second as slow, so the labels rely on the
        // order in which periods() returns them; nothing here checks it.
        return fmt("VolumeOscillator(fast={}, slow={})", s.periods().first, s.periods().second);
    }>();
}

TAVELO_CLASS(VolumeRsi, VolumeRsi) {
    c.ctor<&VolumeRsi::create>();
    c.method<"update", &VolumeRsi::update>();
    c.batch<"batch", &VolumeRsi::batch>(VolumeRsi::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &VolumeRsi::period>();
    c.repr<[](const VolumeRsi& s) { return fmt("VolumeRsi(period={})", s.period()); }>();
}

TAVELO_CLASS(VZO, Vzo) {
    c.ctor<&Vzo::create>();
    c.method<"update", &Vzo::update>();
    c.batch<"batch", &Vzo::batch>(Vzo::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Vzo::period>();
    c.repr<[](const Vzo& s) { return fmt("VZO(period={})", s.period()); }>();
}

TAVELO_CLASS(TSV, Tsv) {
    c.ctor<&Tsv::create>();
    c.method<"update", &Tsv::update>();
    c.batch<"batch", &Tsv::batch>(Tsv::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Tsv::period>();
    c.repr<[](const Tsv& s) { return fmt("TSV(period={})", s.period()); }>();
}

// Like VWAP, stops after common(): no period getter or text form is registered in this body.
TAVELO_CLASS(MFI, Mfi) {
    c.ctor<&Mfi::create>();
    c.method<"update", &Mfi::update>();
    c.batch<"batch", &Mfi::batch>(Mfi::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(ChaikinMoneyFlow, ChaikinMoneyFlow) {
    c.ctor<&ChaikinMoneyFlow::create>();
    c.method<"update", &ChaikinMoneyFlow::update>();
    c.batch<"batch", &ChaikinMoneyFlow::batch>(ChaikinMoneyFlow::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &ChaikinMoneyFlow::period>();
    c.repr<[](const ChaikinMoneyFlow& s) {
        return fmt("ChaikinMoneyFlow(period={})", s.period());
    }>();
}

TAVELO_CLASS(ChaikinOscillator, ChaikinOscillator) {
    c.ctor<&ChaikinOscillator::create>();
    c.method<"update", &ChaikinOscillator::update>();
    c.batch<"batch", &ChaikinOscillator::batch>(ChaikinOscillator::LENGTH_MESSAGE);
    // A second batch entry point on the same class, chosen by the caller by name. Both are given
    // the same length message, so the two have to be kept in step.
    c.batch<"batch_fast", &ChaikinOscillator::batch_fast>(ChaikinOscillator::LENGTH_MESSAGE);
    c.common();
    c.getter<"periods", &ChaikinOscillator::periods>();
    c.repr<[](const ChaikinOscillator& s) {
        // Uses the separate accessors rather than taking the periods apart; 3 and 10 print as
        // ChaikinOscillator(fast=3, slow=10).
        return fmt("ChaikinOscillator(fast={}, slow={})", s.fast(), s.slow());
    }>();
}

TAVELO_CLASS(TwiggsMoneyFlow, TwiggsMoneyFlow) {
    c.ctor<&TwiggsMoneyFlow::create>();
    c.method<"update", &TwiggsMoneyFlow::update>();
    c.batch<"batch", &TwiggsMoneyFlow::batch>(TwiggsMoneyFlow::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &TwiggsMoneyFlow::period>();
    c.repr<[](const TwiggsMoneyFlow& s) { return fmt("TwiggsMoneyFlow(period={})", s.period()); }>();
}

TAVELO_CLASS(AdOscillator, AdOscillator) {
    c.ctor<&AdOscillator::create>();
    c.method<"update", &AdOscillator::update>();
    c.batch<"batch", &AdOscillator::batch>(AdOscillator::LENGTH_MESSAGE);
    c.common();
    // No setting appears in the text and no getter is registered, so two of these objects cannot
    // be told apart by printing them.
    c.repr<[](const AdOscillator&) { return std::string("AdOscillator()"); }>();
}

TAVELO_CLASS(KVO, Kvo) {
    c.ctor<&Kvo::create>();
    c.method<"update", &Kvo::update>();
    c.batch<"batch", &Kvo::batch>(Kvo::LENGTH_MESSAGE);
    c.common();
    c.getter<"periods", &Kvo::periods>();
    c.repr<[](const Kvo& s) {
        // Relies on the pair order as VolumeOscillator does: a pair of (34, 55) prints as
        // KVO(fast=34, slow=55).
        return fmt("KVO(fast={}, slow={})", s.periods().first, s.periods().second);
    }>();
}

TAVELO_CLASS(DemandIndex, DemandIndex) {
    c.ctor<&DemandIndex::create>();
    c.method<"update", &DemandIndex::update>();
    c.batch<"batch", &DemandIndex::batch>(DemandIndex::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &DemandIndex::period>();
    c.repr<[](const DemandIndex& s) { return fmt("DemandIndex(period={})", s.period()); }>();
}

TAVELO_CLASS(EaseOfMovement, EaseOfMovement) {
    c.ctor<&EaseOfMovement::create>();
    c.method<"update", &EaseOfMovement::update>();
    c.batch<"batch", &EaseOfMovement::batch>(EaseOfMovement::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &EaseOfMovement::period>();
    c.getter<"divisor", &EaseOfMovement::divisor>();
    c.repr<[](const EaseOfMovement& s) {
        // Both settings that have a getter are shown, period first. Swapping the two arguments
        // would put each number under the wrong label.
        return fmt("EaseOfMovement(period={}, divisor={})", s.period(), s.divisor());
    }>();
}

}  // namespace tavelo::py
