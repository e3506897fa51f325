// Python classes of the risk and performance ratios: return ratios, benchmark
// ratios, drawdown measures and drawdown-based ratios, tail risk and trade
// statistics.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/risk/benchmark_ratios.hpp"
#include "tavelo/risk/drawdown_ratios.hpp"
#include "tavelo/risk/drawdowns.hpp"
#include "tavelo/risk/return_ratios.hpp"
#include "tavelo/risk/tail_risk.hpp"
#include "tavelo/risk/trade_stats.hpp"

namespace tavelo::py {

// update(value), batch(prices), batch_fast(prices) and the common methods.
#define TAVELO_RISK_SERIES(Cls)                \
    c.ctor<&Cls::create>();                    \
    c.method<"update", &Cls::update>();        \
    c.batch<"batch", &Cls::batch>();           \
    c.batch<"batch_fast", &Cls::batch_fast>(); \
    c.common();

// The above plus the period getter and "Name(period={})".
#define TAVELO_RISK_PERIOD_CLASS(Cls, NAME)                                          \
    TAVELO_RISK_SERIES(Cls)                                                          \
    c.getter<"period", &Cls::period>();                                              \
    c.repr<[](const Cls& s) { return fmt(NAME "(period={})", s.period()); }>();

// update(asset, benchmark), batch(asset, benchmark) and the common methods.
#define TAVELO_RISK_PAIR(Cls)                                   \
    c.ctor<&Cls::create>();                                     \
    c.method<"update", &Cls::update>();                         \
    c.batch<"batch", &Cls::batch>(Cls::LENGTH_MESSAGE);         \
    c.common();                                                 \
    c.getter<"period", &Cls::period>();

// ---- mean-variance return ratios

TAVELO_CLASS(SharpeRatio, SharpeRatio) {
    // The series macro binds update, both batch forms and the common methods, but neither the
    // period getter nor a repr. Those follow by hand because risk_free has to be shown too. The
    // batches take no length message, as a single series has nothing to be compared with.
    TAVELO_RISK_SERIES(SharpeRatio)
    c.getter<"period", &SharpeRatio::period>();
    c.getter<"risk_free", &SharpeRatio::risk_free>();
    c.repr<[](const SharpeRatio& s) {
        // The text repeats the constructor settings in the order of the labels, so a new setting
        // needs a getter above and a placeholder with its argument here.
        return fmt("SharpeRatio(period={}, risk_free={})", s.period(), s.risk_free());
    }>();
}

TAVELO_CLASS(M2Measure, M2Measure) {
    TAVELO_RISK_SERIES(M2Measure)
    c.getter<"period", &M2Measure::period>();
    c.getter<"risk_free", &M2Measure::risk_free>();
    c.getter<"benchmark_stddev", &M2Measure::benchmark_stddev>();
    c.repr<[](const M2Measure& s) {
        // Three settings: the third, benchmark_stddev, is a fixed number held by the object, so
        // update and batch still take one series and the series macro fits.
        return fmt("M2Measure(period={}, risk_free={}, benchmark_stddev={})", s.period(),
                   s.risk_free(), s.benchmark_stddev());
    }>();
}

TAVELO_CLASS(SortinoRatio, SortinoRatio) {
    TAVELO_RISK_SERIES(SortinoRatio)
    c.getter<"period", &SortinoRatio::period>();
    c.getter<"mar", &SortinoRatio::mar>();
    c.repr<[](const SortinoRatio& s) {
        // Both values come from accessors of s, since a lambda used as a template argument cannot
        // capture anything.
        return fmt("SortinoRatio(period={}, mar={})", s.period(), s.mar());
    }>();
}

TAVELO_CLASS(UpsidePotentialRatio, UpsidePotentialRatio) {
    // Has the same shape as SortinoRatio, with period and mar as settings. The two stay separate
    // bodies because the macros cover period alone.
    TAVELO_RISK_SERIES(UpsidePotentialRatio)
    c.getter<"period", &UpsidePotentialRatio::period>();
    c.getter<"mar", &UpsidePotentialRatio::mar>();
    c.repr<[](const UpsidePotentialRatio& s) {
        return fmt("UpsidePotentialRatio(period={}, mar={})", s.period(), s.mar());
    }>();
}

TAVELO_CLASS(OmegaRatio, OmegaRatio) {
    TAVELO_RISK_SERIES(OmegaRatio)
    c.getter<"period", &OmegaRatio::period>();
    c.getter<"threshold", &OmegaRatio::threshold>();
    c.repr<[](const OmegaRatio& s) {
        // The second label is threshold here where the two classes above use mar, so the getter
        // name and the repr label must be changed together.
        return fmt("OmegaRatio(period={}, threshold={})", s.period(), s.threshold());
    }>();
}

// ---- benchmark and regression ratios

TAVELO_CLASS(TreynorRatio, TreynorRatio) {
    // The pair macro already registers the period getter, so just risk_free is added; a second
    // period line would register the name twice. It binds no batch_fast, so these classes offer
    // batch alone.
    TAVELO_RISK_PAIR(TreynorRatio)
    c.getter<"risk_free", &TreynorRatio::risk_free>();
    c.repr<[](const TreynorRatio& s) {
        return fmt("TreynorRatio(period={}, risk_free={})", s.period(), s.risk_free());
    }>();
}

TAVELO_CLASS(InformationRatio, InformationRatio) {
    // The pair macro has no repr, so even a class with period as its one setting needs its own
    // here.
    TAVELO_RISK_PAIR(InformationRatio)
    c.repr<[](const InformationRatio& s) {
        return fmt("InformationRatio(period={})", s.period());
    }>();
}

TAVELO_CLASS(Alpha, Alpha) {
    // The length message comes from the class itself, so Alpha must define LENGTH_MESSAGE for the
    // macro to compile.
    TAVELO_RISK_PAIR(Alpha)
    c.getter<"risk_free", &Alpha::risk_free>();
    c.repr<[](const Alpha& s) {
        return fmt("Alpha(period={}, risk_free={})", s.period(), s.risk_free());
    }>();
}

// A single-series class despite its place among the benchmark ratios: it goes through the series
// macro, so update takes one value and batch_fast is present.
TAVELO_CLASS(KRatio, KRatio) { TAVELO_RISK_PERIOD_CLASS(KRatio, "KRatio") }

// ---- drawdown measures

TAVELO_CLASS(MaxDrawdown, MaxDrawdown) { TAVELO_RISK_PERIOD_CLASS(MaxDrawdown, "MaxDrawdown") }
// The whole body is one macro. The quoted name is what the repr prints and nothing ties it to the
// class name, so a copied line needs both changed. A period of 14 gives PainIndex(period=14).
TAVELO_CLASS(PainIndex, PainIndex) { TAVELO_RISK_PERIOD_CLASS(PainIndex, "PainIndex") }
TAVELO_CLASS(AverageDrawdown, AverageDrawdown) {
    TAVELO_RISK_PERIOD_CLASS(AverageDrawdown, "AverageDrawdown")
}

TAVELO_CLASS(UlcerIndex, UlcerIndex) {
    // The macro covers everything but the value getter that follows. As a getter, value is read as
    // an attribute and takes no argument.
    TAVELO_RISK_PERIOD_CLASS(UlcerIndex, "UlcerIndex")
    c.getter<"value", &UlcerIndex::value>();
}

TAVELO_CLASS(DrawdownDuration, DrawdownDuration) {
    c.ctor<&DrawdownDuration::create>();
    c.method<"update", &DrawdownDuration::update>();
    // The series macro is not used because it would also bind batch_fast; this class registers
    // batch alone.
    c.batch<"batch", &DrawdownDuration::batch>();
    c.common();
    // The parameter has no name because there are no settings to read, so each object prints the
    // same text. The explicit std::string makes the lambda answer an owned string and not a
    // character pointer.
    c.repr<[](const DrawdownDuration&) { return std::string("DrawdownDuration()"); }>();
}

TAVELO_CLASS(RecoveryFactor, RecoveryFactor) {
    // Takes both batch forms from the series macro but has no period, so the period variant would
    // fail on the missing accessor in its getter and repr.
    TAVELO_RISK_SERIES(RecoveryFactor)
    c.repr<[](const RecoveryFactor&) { return std::string("RecoveryFactor()"); }>();
}

// ---- drawdown-based ratios

TAVELO_CLASS(CalmarRatio, CalmarRatio) { TAVELO_RISK_PERIOD_CLASS(CalmarRatio, "CalmarRatio") }
TAVELO_CLASS(MartinRatio, MartinRatio) { TAVELO_RISK_PERIOD_CLASS(MartinRatio, "MartinRatio") }
TAVELO_CLASS(SterlingRatio, SterlingRatio) {
    // The period macro expands the series macro inside itself. Adding a line to the series macro
    // therefore reaches this class and the others built on either one.
    TAVELO_RISK_PERIOD_CLASS(SterlingRatio, "SterlingRatio")
}
TAVELO_CLASS(BurkeRatio, BurkeRatio) { TAVELO_RISK_PERIOD_CLASS(BurkeRatio, "BurkeRatio") }

// ---- tail-risk ratios

TAVELO_CLASS(ValueAtRisk, ValueAtRisk) {
    // Written out and not through the period macro because confidence has to appear beside period,
    // both as a getter and in the repr.
    TAVELO_RISK_SERIES(ValueAtRisk)
    c.getter<"period", &ValueAtRisk::period>();
    c.getter<"confidence", &ValueAtRisk::confidence>();
    c.repr<[](const ValueAtRisk& s) {
        return fmt("ValueAtRisk(period={}, confidence={})", s.period(), s.confidence());
    }>();
}

TAVELO_CLASS(ConditionalValueAtRisk, ConditionalValueAtRisk) {
    TAVELO_RISK_SERIES(ConditionalValueAtRisk)
    c.getter<"period", &ConditionalValueAtRisk::period>();
    c.getter<"confidence", &ConditionalValueAtRisk::confidence>();
    c.repr<[](const ConditionalValueAtRisk& s) {
        // Keeps the same two labels in the same order as ValueAtRisk, so the two texts differ in
        // the class name alone.
        return fmt("ConditionalValueAtRisk(period={}, confidence={})", s.period(),
                   s.confidence());
    }>();
}

TAVELO_CLASS(TailRatio, TailRatio) { TAVELO_RISK_PERIOD_CLASS(TailRatio, "TailRatio") }
TAVELO_CLASS(CommonSenseRatio, CommonSenseRatio) {
    // The name argument has to be a literal, since the macro sets it directly before "(period={})"
    // for the compiler to join.
    TAVELO_RISK_PERIOD_CLASS(CommonSenseRatio, "CommonSenseRatio")
}

// ---- trade statistics

TAVELO_CLASS(WinRate, WinRate) { TAVELO_RISK_PERIOD_CLASS(WinRate, "WinRate") }
TAVELO_CLASS(Expectancy, Expectancy) { TAVELO_RISK_PERIOD_CLASS(Expectancy, "Expectancy") }
TAVELO_CLASS(ProfitFactor, ProfitFactor) {
    // The macro brings its own semicolons, so none is written after it. Period is counted in
    // values fed to update, one per call.
    TAVELO_RISK_PERIOD_CLASS(ProfitFactor, "ProfitFactor")
}
TAVELO_CLASS(GainLossRatio, GainLossRatio) {
    TAVELO_RISK_PERIOD_CLASS(GainLossRatio, "GainLossRatio")
}
TAVELO_CLASS(KellyCriterion, KellyCriterion) {
    // Extra settings would not show here: the macro prints period alone, so a class that gains one
    // has to move to the series macro with its own getters and repr.
    TAVELO_RISK_PERIOD_CLASS(KellyCriterion, "KellyCriterion")
}
TAVELO_CLASS(GainToPainRatio, GainToPainRatio) {
    // Macros are expanded where they are used, so this last use must stay above the #undef lines,
    // including the one for the series macro it relies on.
    TAVELO_RISK_PERIOD_CLASS(GainToPainRatio, "GainToPainRatio")
}

#undef TAVELO_RISK_SERIES
#undef TAVELO_RISK_PERIOD_CLASS
#undef TAVELO_RISK_PAIR

}  // namespace tavelo::py
