// Python classes of the rolling statistics: rank statistics on a sorted window,
// rolling moments and rolling least squares.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/statistics/linear_regression.hpp"
#include "tavelo/statistics/rank_statistics.hpp"
#include "tavelo/statistics/rolling_moments.hpp"

namespace tavelo::py {

// The single-series surface shared by every class here: update(value),
// batch(prices), batch_fast(prices), the common methods and the period getter.
#define TAVELO_STATS_SERIES(Cls)                     \
    c.ctor<&Cls::create>();                          \
    c.method<"update", &Cls::update>();              \
    c.batch<"batch", &Cls::batch>();                 \
    c.batch<"batch_fast", &Cls::batch_fast>();       \
    c.common();                                      \
    c.getter<"period", &Cls::period>();

// "Name(period={})".
#define TAVELO_STATS_PERIOD_REPR(Cls, NAME) \
    c.repr<[](const Cls& s) { return fmt(NAME "(period={})", s.period()); }>();

// Exposes the window statistics to Python through one shared macro, which registers the
// constructor, update, both batch forms, the common methods and the period getter. A class then
// needs just its repr, taken from the second macro when the period is its one printed setting. The
// macros end in their own semicolons, so the bodies use them without one. Because the period
// getter already sits in the series macro, a body must not register it again, unlike the bodies of
// the other statistics bindings, whose macro of the same name lacks it.
TAVELO_CLASS(RollingQuantile, RollingQuantile) {
    TAVELO_STATS_SERIES(RollingQuantile)
    c.getter<"quantile", &RollingQuantile::quantile>();
    // The repr is written by hand because the macro version prints the period alone. The
    // placeholders are filled in argument order, so period() has to stay ahead of quantile(): a
    // period of 14 and a quantile of 0.25 fill the first and second braces.
    c.repr<[](const RollingQuantile& s) {
        return fmt("RollingQuantile(period={}, quantile={})", s.period(), s.quantile());
    }>();
}

TAVELO_CLASS(RollingIqr, RollingIqr) {
    TAVELO_STATS_SERIES(RollingIqr)
    TAVELO_STATS_PERIOD_REPR(RollingIqr, "RollingIqr")
}

TAVELO_CLASS(MedianAbsoluteDeviation, MedianAbsoluteDeviation) {
    TAVELO_STATS_SERIES(MedianAbsoluteDeviation)
    TAVELO_STATS_PERIOD_REPR(MedianAbsoluteDeviation, "MedianAbsoluteDeviation")
}

TAVELO_CLASS(RollingPercentileRank, RollingPercentileRank) {
    TAVELO_STATS_SERIES(RollingPercentileRank)
    TAVELO_STATS_PERIOD_REPR(RollingPercentileRank, "RollingPercentileRank")
}

TAVELO_CLASS(Variance, Variance) {
    TAVELO_STATS_SERIES(Variance)
    TAVELO_STATS_PERIOD_REPR(Variance, "Variance")
}

TAVELO_CLASS(ZScore, ZScore) {
    TAVELO_STATS_SERIES(ZScore)
    TAVELO_STATS_PERIOD_REPR(ZScore, "ZScore")
}

TAVELO_CLASS(CoefficientOfVariation, CoefficientOfVariation) {
    TAVELO_STATS_SERIES(CoefficientOfVariation)
    TAVELO_STATS_PERIOD_REPR(CoefficientOfVariation, "CoefficientOfVariation")
}

TAVELO_CLASS(Skewness, Skewness) {
    TAVELO_STATS_SERIES(Skewness)
    TAVELO_STATS_PERIOD_REPR(Skewness, "Skewness")
}

TAVELO_CLASS(Kurtosis, Kurtosis) {
    TAVELO_STATS_SERIES(Kurtosis)
    TAVELO_STATS_PERIOD_REPR(Kurtosis, "Kurtosis")
}

// Python sees the upper-case name while the C++ type is JarqueBera. The macros need the C++ type,
// and the repr string needs the Python spelling.
TAVELO_CLASS(JARQUEBERA, JarqueBera) {
    TAVELO_STATS_SERIES(JarqueBera)
    TAVELO_STATS_PERIOD_REPR(JarqueBera, "JARQUEBERA")
}

TAVELO_CLASS(LinearRegression, LinearRegression) {
    TAVELO_STATS_SERIES(LinearRegression)
    TAVELO_STATS_PERIOD_REPR(LinearRegression, "LinearRegression")
}

TAVELO_CLASS(TSF, Tsf) {
    TAVELO_STATS_SERIES(Tsf)
    TAVELO_STATS_PERIOD_REPR(Tsf, "TSF")
}

// The same split of names as for TSF: the type goes to the macros and the upper-case form to the
// repr.
TAVELO_CLASS(LINEARREG_INTERCEPT, LinearregIntercept) {
    TAVELO_STATS_SERIES(LinearregIntercept)
    TAVELO_STATS_PERIOD_REPR(LinearregIntercept, "LINEARREG_INTERCEPT")
}

TAVELO_CLASS(LinRegSlope, LinRegSlope) {
    TAVELO_STATS_SERIES(LinRegSlope)
    TAVELO_STATS_PERIOD_REPR(LinRegSlope, "LinRegSlope")
}

TAVELO_CLASS(LinRegAngle, LinRegAngle) {
    TAVELO_STATS_SERIES(LinRegAngle)
    TAVELO_STATS_PERIOD_REPR(LinRegAngle, "LinRegAngle")
}

#undef TAVELO_STATS_SERIES
#undef TAVELO_STATS_PERIOD_REPR

}  // namespace tavelo::py
