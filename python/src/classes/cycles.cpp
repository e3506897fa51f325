// Python classes of the cycle and signal-processing filters.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/cycles/filters.hpp"

namespace tavelo::py {

// update(value), batch(prices), batch_fast(prices) (the batch algorithm) and
// the common methods.
#define TAVELO_CYCLE_SERIES(Cls)               \
    c.ctor<&Cls::create>();                    \
    c.method<"update", &Cls::update>();        \
    c.batch<"batch", &Cls::batch>();           \
    c.batch<"batch_fast", &Cls::batch>();      \
    c.common();

// NAME has to be a string literal, because the compiler joins it to the adjacent "(period={})" to
// form one format string. It is a separate argument from Cls since the Python name can differ from
// the C++ one: HighPass with a period of 48 prints as "HIGHPASS(period=48)". The macro carries its
// own semicolon, so its uses have none.
#define TAVELO_CYCLE_PERIOD_REPR(Cls, NAME) \
    c.repr<[](const Cls& s) { return fmt(NAME "(period={})", s.period()); }>();

TAVELO_CLASS(SuperSmoother, SuperSmoother) {
    // The macro expands to statements on c, the builder that the TAVELO_CLASS body works on, so it
    // can stand only where a builder of that name is in scope. It binds "batch" and "batch_fast"
    // to one and the same function, so a change to batch shows under both names.
    TAVELO_CYCLE_SERIES(SuperSmoother)
    c.getter<"period", &SuperSmoother::period>();
    c.getter<"value", &SuperSmoother::value>();
    TAVELO_CYCLE_PERIOD_REPR(SuperSmoother, "SuperSmoother")
}

TAVELO_CLASS(HIGHPASS, HighPass) {
    TAVELO_CYCLE_SERIES(HighPass)
    c.getter<"period", &HighPass::period>();
    // The text uses the Python name HIGHPASS and not the C++ name HighPass, so that the repr
    // matches what the caller typed.
    TAVELO_CYCLE_PERIOD_REPR(HighPass, "HIGHPASS")
}

TAVELO_CLASS(Decycler, Decycler) {
    TAVELO_CYCLE_SERIES(Decycler)
    c.getter<"period", &Decycler::period>();
    c.getter<"value", &Decycler::value>();
    TAVELO_CYCLE_PERIOD_REPR(Decycler, "Decycler")
}

TAVELO_CLASS(DecyclerOscillator, DecyclerOscillator) {
    TAVELO_CYCLE_SERIES(DecyclerOscillator)
    c.getter<"periods", &DecyclerOscillator::periods>();
    c.repr<[](const DecyclerOscillator& s) {
        // periods() is unpacked by position: the first value is printed as fast and the second as
        // slow. For the pair (10, 30) the text is "DecyclerOscillator(fast=10, slow=30)". Swapping
        // the order inside periods() would still compile and would silently swap the labels.
        const auto [f, sl] = s.periods();
        return fmt("DecyclerOscillator(fast={}, slow={})", f, sl);
    }>();
}

TAVELO_CLASS(RoofingFilter, RoofingFilter) {
    TAVELO_CYCLE_SERIES(RoofingFilter)
    c.getter<"periods", &RoofingFilter::periods>();
    c.repr<[](const RoofingFilter& s) {
        // The pair is read with the lp period first and the hp period second. The periods getter
        // hands the same pair to Python, so both views depend on that order.
        const auto [lp, hp] = s.periods();
        return fmt("RoofingFilter(lp_period={}, hp_period={})", lp, hp);
    }>();
}

TAVELO_CLASS(BANDPASS, BandPass) {
    TAVELO_CYCLE_SERIES(BandPass)
    c.getter<"params", &BandPass::params>();
    c.getter<"value", &BandPass::value>();
    c.repr<[](const BandPass& s) {
        // params() holds the period first and the bandwidth second, and the labels in the text
        // rely on that order.
        const auto [p, bw] = s.params();
        return fmt("BANDPASS(period={}, bandwidth={})", p, bw);
    }>();
}

TAVELO_CLASS(EVENBETTERSINE, EvenBetterSine) {
    TAVELO_CYCLE_SERIES(EvenBetterSine)
    c.getter<"params", &EvenBetterSine::params>();
    c.getter<"value", &EvenBetterSine::value>();
    c.repr<[](const EvenBetterSine& s) {
        // The first element is labelled hp_period and the second ssf_length, matching the order in
        // which params() returns them.
        const auto [hp, ssf] = s.params();
        return fmt("EVENBETTERSINE(hp_period={}, ssf_length={})", hp, ssf);
    }>();
}

TAVELO_CLASS(REFLEX, Reflex) {
    TAVELO_CYCLE_SERIES(Reflex)
    c.getter<"period", &Reflex::period>();
    TAVELO_CYCLE_PERIOD_REPR(Reflex, "REFLEX")
}

TAVELO_CLASS(TRENDFLEX, Trendflex) {
    TAVELO_CYCLE_SERIES(Trendflex)
    c.getter<"period", &Trendflex::period>();
    TAVELO_CYCLE_PERIOD_REPR(Trendflex, "TRENDFLEX")
}

TAVELO_CLASS(UNIVERSALOSC, UniversalOscillator) {
    TAVELO_CYCLE_SERIES(UniversalOscillator)
    c.getter<"period", &UniversalOscillator::period>();
    TAVELO_CYCLE_PERIOD_REPR(UniversalOscillator, "UNIVERSALOSC")
}

}  // namespace tavelo::py

#include "tavelo/cycles/hilbert.hpp"

namespace tavelo::py {

// ---- Hilbert-transform studies

TAVELO_CLASS(HT_PHASOR, HtPhasor) {
    c.ctor<&HtPhasor::create>();
    c.method<"update", &HtPhasor::update>();
    // Two values per row are needed here. TAVELO_CYCLE_SERIES binds its batches with the default
    // width, so the bindings are written out by hand, and no "batch_fast" alias is registered.
    c.batch<"batch", &HtPhasor::batch, 2>();
    c.common();
    c.repr<[](const HtPhasor&) { return std::string("HT_PHASOR()"); }>();
}

// For classes whose repr shows no settings. PYNAME and Cls are separate because some Python names
// differ from the C++ ones: HT_DCPHASE wraps HtDcPhase and prints as "HT_DCPHASE()". Cls must also
// have a value() method for the getter.
#define TAVELO_CYCLE_PLAIN(PYNAME, Cls)                                       \
    TAVELO_CLASS(PYNAME, Cls) {                                               \
        TAVELO_CYCLE_SERIES(Cls)                                              \
        c.getter<"value", &Cls::value>();                                     \
        c.repr<[](const Cls&) { return std::string(#PYNAME "()"); }>();       \
    }

TAVELO_CYCLE_PLAIN(HilbertDominantCycle, HilbertDominantCycle)
TAVELO_CYCLE_PLAIN(AdaptiveCycle, AdaptiveCycle)
TAVELO_CYCLE_PLAIN(HT_DCPHASE, HtDcPhase)
TAVELO_CYCLE_PLAIN(HT_TRENDMODE, HtTrendMode)

TAVELO_CLASS(SineWave, SineWave) {
    // The series macro gives a batch of the default width, so lead is not a second batch column;
    // it is reached through a getter of its own below.
    TAVELO_CYCLE_SERIES(SineWave)
    c.getter<"value", &SineWave::value>();
    c.getter<"lead", &SineWave::lead>();
    c.repr<[](const SineWave&) { return std::string("SineWave()"); }>();
}

TAVELO_CLASS(MAMA, Mama) {
    c.ctor<&Mama::create>();
    c.method<"update", &Mama::update>();
    // The batch gives two values per row, which is why the series macro is not used. FAMA below
    // has the default batch width and can use it.
    c.batch<"batch", &Mama::batch, 2>();
    c.common();
    c.getter<"limits", &Mama::limits>();
    c.repr<[](const Mama& s) {
        // limits() is unpacked by position, the fast limit first and the slow limit second.
        const auto [f, sl] = s.limits();
        return fmt("MAMA(fast_limit={}, slow_limit={})", f, sl);
    }>();
}

TAVELO_CLASS(FAMA, Fama) {
    // Fama is a separate state class with its own create, update and batch. It shares with Mama
    // the order of the limits pair, and it also gets "batch_fast" from the macro.
    TAVELO_CYCLE_SERIES(Fama)
    c.getter<"limits", &Fama::limits>();
    c.getter<"value", &Fama::value>();
    c.repr<[](const Fama& s) {
        const auto [f, sl] = s.limits();
        return fmt("FAMA(fast_limit={}, slow_limit={})", f, sl);
    }>();
}

}  // namespace tavelo::py

#include "tavelo/cycles/oscillators.hpp"

namespace tavelo::py {

// ---- window and recursive oscillators

#define TAVELO_CYCLE_PERIOD_VALUE(PYNAME, Cls)       \
    TAVELO_CLASS(PYNAME, Cls) {                      \
        TAVELO_CYCLE_SERIES(Cls)                     \
        c.getter<"period", &Cls::period>();          \
        c.getter<"value", &Cls::value>();            \
        TAVELO_CYCLE_PERIOD_REPR(Cls, #PYNAME)       \
    }

// The macro stringises PYNAME before handing it to TAVELO_CYCLE_PERIOD_REPR, which supplies the
// literal that macro needs. A class listed here must have both period() and value(), besides
// create, update and batch.
TAVELO_CYCLE_PERIOD_VALUE(FisherTransform, FisherTransform)
TAVELO_CYCLE_PERIOD_VALUE(CenterOfGravity, CenterOfGravity)
TAVELO_CYCLE_PERIOD_VALUE(CyberneticCycle, CyberneticCycle)
TAVELO_CYCLE_PERIOD_VALUE(InstantaneousTrendline, InstantaneousTrendline)
TAVELO_CYCLE_PERIOD_VALUE(EhlersStochastic, EhlersStochastic)

TAVELO_CLASS(InverseFisherTransform, InverseFisherTransform) {
    TAVELO_CYCLE_SERIES(InverseFisherTransform)
    c.getter<"scale", &InverseFisherTransform::scale>();
    c.getter<"value", &InverseFisherTransform::value>();
    c.repr<[](const InverseFisherTransform& s) {
        return fmt("InverseFisherTransform(scale={})", s.scale());
    }>();
}

}  // namespace tavelo::py

#include "tavelo/cycles/adaptive.hpp"

namespace tavelo::py {

// ---- cycle-adaptive studies

TAVELO_CLASS(AUTOCORRPGRAM, AutocorrPeriodogram) {
    TAVELO_CYCLE_SERIES(AutocorrPeriodogram)
    c.getter<"periods", &AutocorrPeriodogram::periods>();
    c.getter<"value", &AutocorrPeriodogram::value>();
    c.repr<[](const AutocorrPeriodogram& s) {
        // periods() gives the lower bound first and the upper bound second; for (10, 48) the text
        // is "AUTOCORRPGRAM(min_period=10, max_period=48)".
        const auto [lo, hi] = s.periods();
        return fmt("AUTOCORRPGRAM(min_period={}, max_period={})", lo, hi);
    }>();
}

TAVELO_CLASS(ADAPTIVERSI, AdaptiveRsi) {
    TAVELO_CYCLE_SERIES(AdaptiveRsi)
    c.getter<"period", &AdaptiveRsi::period>();
    TAVELO_CYCLE_PERIOD_REPR(AdaptiveRsi, "ADAPTIVERSI")
}

TAVELO_CLASS(ADAPTIVECCI, AdaptiveCci) {
    c.ctor<&AdaptiveCci::create>();
    c.method<"update", &AdaptiveCci::update>();
    // The batch reads three columns, so it needs a text for columns of unequal length, which the
    // single-series macro does not pass. The width of 1 is written out but still means one value
    // per row.
    c.batch<"batch", &AdaptiveCci::batch, 1>("high, low, close must be equal length");
    c.common();
    c.getter<"period", &AdaptiveCci::period>();
    TAVELO_CYCLE_PERIOD_REPR(AdaptiveCci, "ADAPTIVECCI")
}

TAVELO_CLASS(EmpiricalModeDecomposition, EmpiricalModeDecomposition) {
    TAVELO_CYCLE_SERIES(EmpiricalModeDecomposition)
    c.getter<"period", &EmpiricalModeDecomposition::period>();
    c.getter<"fraction", &EmpiricalModeDecomposition::fraction>();
    // The batch has the default width, so the two bands are offered as getters and not as extra
    // columns.
    c.getter<"upper", &EmpiricalModeDecomposition::upper>();
    c.getter<"lower", &EmpiricalModeDecomposition::lower>();
    c.repr<[](const EmpiricalModeDecomposition& s) {
        return fmt("EmpiricalModeDecomposition(period={}, fraction={})", s.period(), s.fraction());
    }>();
}

}  // namespace tavelo::py
