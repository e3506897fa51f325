// Python classes of the rolling statistics beyond moments and least squares:
// regression diagnostics and trend labels, entropy, autocorrelation and the Hurst
// exponent, log returns and the rolling min-max scaler.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/statistics/regression_diagnostics.hpp"
#include "tavelo/statistics/returns_range.hpp"
#include "tavelo/statistics/series_structure.hpp"

namespace tavelo::py {

// update(value), batch(prices), batch_fast(prices) and the common methods.
#define TAVELO_STATS_SERIES(Cls)               \
    c.ctor<&Cls::create>();                    \
    c.method<"update", &Cls::update>();        \
    c.batch<"batch", &Cls::batch>();           \
    c.batch<"batch_fast", &Cls::batch_fast>(); \
    c.common();

// The period getter and the repr "Name(period={})".
#define TAVELO_STATS_PERIOD(Cls, NAME)        \
    c.getter<"period", &Cls::period>();       \
    c.repr<[](const Cls& s) { return fmt(NAME "(period={})", s.period()); }>();

// Exposes eleven C++ statistics to Python, with each body filling in the class builder c. The
// series macro registers the constructor, the one-value update and the two batch forms; getters
// and a repr follow, from the period macro or by hand where the repr shows more than the period.
// The second argument of TAVELO_CLASS is the C++ type the body binds, and the first matches the
// name the repr prints. The macros are undefined at the end because the rolling statistics
// bindings define TAVELO_STATS_SERIES differently, with the period getter inside it.
TAVELO_CLASS(RSquared, RSquared) {
    TAVELO_STATS_SERIES(RSquared)
    TAVELO_STATS_PERIOD(RSquared, "RSquared")
}

TAVELO_CLASS(StandardError, StandardError) {
    TAVELO_STATS_SERIES(StandardError)
    TAVELO_STATS_PERIOD(StandardError, "StandardError")
}

TAVELO_CLASS(DetrendedStdDev, DetrendedStdDev) {
    TAVELO_STATS_SERIES(DetrendedStdDev)
    TAVELO_STATS_PERIOD(DetrendedStdDev, "DetrendedStdDev")
}

TAVELO_CLASS(TrendLabel, TrendLabel) {
    TAVELO_STATS_SERIES(TrendLabel)
    TAVELO_STATS_PERIOD(TrendLabel, "TrendLabel")
}

// The name in the repr is a separate string, so a rename must change it together with the first
// argument here. A period of 20 prints as CTI(period=20).
TAVELO_CLASS(CTI, Cti) {
    TAVELO_STATS_SERIES(Cti)
    TAVELO_STATS_PERIOD(Cti, "CTI")
}

// The period macro is not used because its repr would leave out bins. Its period getter goes with
// it, so this body registers value and params but no period attribute, even though the repr calls
// period() on the C++ side.
TAVELO_CLASS(SHANNONENT, ShannonEntropy) {
    TAVELO_STATS_SERIES(ShannonEntropy)
    c.getter<"value", &ShannonEntropy::value>();
    c.getter<"params", &ShannonEntropy::params>();
    c.repr<[](const ShannonEntropy& s) {
        return fmt("SHANNONENT(period={}, bins={})", s.period(), s.bins());
    }>();
}

TAVELO_CLASS(SAMPLEENT, SampleEntropy) {
    TAVELO_STATS_SERIES(SampleEntropy)
    c.getter<"value", &SampleEntropy::value>();
    c.getter<"params", &SampleEntropy::params>();
    c.repr<[](const SampleEntropy& s) {
        return fmt("SAMPLEENT(period={}, m={}, r_factor={})", s.period(), s.m(), s.r_factor());
    }>();
}

TAVELO_CLASS(HurstExponent, HurstExponent) {
    TAVELO_STATS_SERIES(HurstExponent)
    c.getter<"period", &HurstExponent::period>();
    c.getter<"chunks", &HurstExponent::chunks>();
    c.repr<[](const HurstExponent& s) {
        return fmt("HurstExponent(period={}, chunks={})", s.period(), s.chunks());
    }>();
}

TAVELO_CLASS(Autocorrelation, Autocorrelation) {
    TAVELO_STATS_SERIES(Autocorrelation)
    c.getter<"period", &Autocorrelation::period>();
    c.getter<"lag", &Autocorrelation::lag>();
    c.repr<[](const Autocorrelation& s) {
        return fmt("Autocorrelation(period={}, lag={})", s.period(), s.lag());
    }>();
}

TAVELO_CLASS(LogReturn, LogReturn) {
    TAVELO_STATS_SERIES(LogReturn)
    TAVELO_STATS_PERIOD(LogReturn, "LogReturn")
}

TAVELO_CLASS(ROLLINGMINMAX, RollingMinMax) {
    TAVELO_STATS_SERIES(RollingMinMax)
    TAVELO_STATS_PERIOD(RollingMinMax, "ROLLINGMINMAX")
}

#undef TAVELO_STATS_SERIES
#undef TAVELO_STATS_PERIOD

}  // namespace tavelo::py
