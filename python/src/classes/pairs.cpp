// Python classes of the pairs family: two-series correlations, betas and hedge
// ratios, relative strength, spread statistics, cointegration and causality,
// lead-lag correlation and distance.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/pairs/cointegration.hpp"
#include "tavelo/pairs/correlation.hpp"
#include "tavelo/pairs/hedge.hpp"
#include "tavelo/pairs/lead_lag.hpp"
#include "tavelo/pairs/relative_strength.hpp"
#include "tavelo/pairs/spread_stats.hpp"

namespace tavelo::py {

namespace {
// Binds the two-series classes to Python. Each TAVELO_CLASS body works on a builder named c:
// TAVELO_PAIR_CLASS first registers the constructor, the per-pair update, a batch answering K
// values per pair and the common methods, then the settings follow as getters and a repr. The repr
// reads the same accessors the getters expose, so both report the same settings. Both macros use c
// by name, so they need a body where c is in scope. Which of these messages a class passes follows
// the names of its two arguments.
constexpr const char* XY_LENGTH = "x and y must be equal length";
constexpr const char* AB_LENGTH = "a and b must be equal length";
constexpr const char* ASSET_LENGTH = "asset and benchmark must be equal length";
}  // namespace

// update(first, second), batch(first, second) answering K values per pair, and
// the common methods.
#define TAVELO_PAIR_CLASS(Cls, K, LENGTH)            \
    c.ctor<&Cls::create>();                          \
    c.method<"update", &Cls::update>();              \
    c.batch<"batch", &Cls::batch, K>(LENGTH);        \
    c.common();

// "Name(period={})" with the period getter.
#define TAVELO_PAIR_PERIOD(Cls, NAME)      \
    c.getter<"period", &Cls::period>();    \
    c.repr<[](const Cls& s) { return fmt(NAME "(period={})", s.period()); }>();

// ---- correlation and covariance

TAVELO_CLASS(PearsonCorrelation, PearsonCorrelation) {
    // A K of 1 gives one value per pair, so 100 pairs produce 100 values. No semicolon follows
    // because the macro body ends with its own.
    TAVELO_PAIR_CLASS(PearsonCorrelation, 1, XY_LENGTH)
    // The exact batch until the vectorised kernel of this class lands.
    c.batch<"batch_fast", &PearsonCorrelation::batch_fast>(XY_LENGTH);
    // The name must be a string literal: the macro places it next to "(period={})" and the
    // compiler joins the two adjacent literals. A period of 20 prints as
    // PearsonCorrelation(period=20).
    TAVELO_PAIR_PERIOD(PearsonCorrelation, "PearsonCorrelation")
}

TAVELO_CLASS(SpearmanCorrelation, SpearmanCorrelation) {
    TAVELO_PAIR_CLASS(SpearmanCorrelation, 1, XY_LENGTH)
    TAVELO_PAIR_PERIOD(SpearmanCorrelation, "SpearmanCorrelation")
}

TAVELO_CLASS(KendallTau, KendallTau) {
    // K is written by hand, so it has to stay equal to the number of values the class's batch
    // answers per pair.
    TAVELO_PAIR_CLASS(KendallTau, 1, XY_LENGTH)
    TAVELO_PAIR_PERIOD(KendallTau, "KendallTau")
    c.getter<"value", &KendallTau::value>();
}

TAVELO_CLASS(RollingCorrelation, RollingCorrelation) {
    TAVELO_PAIR_CLASS(RollingCorrelation, 1, AB_LENGTH)
    TAVELO_PAIR_PERIOD(RollingCorrelation, "RollingCorrelation")
}

TAVELO_CLASS(RollingCovariance, RollingCovariance) {
    TAVELO_PAIR_CLASS(RollingCovariance, 1, AB_LENGTH)
    TAVELO_PAIR_PERIOD(RollingCovariance, "RollingCovariance")
}

// ---- betas and hedge ratios

TAVELO_CLASS(Beta, Beta) {
    // A beta, unlike a correlation, changes when its two series trade places. The length message
    // therefore speaks of the roles asset and benchmark instead of x and y or a and b.
    TAVELO_PAIR_CLASS(Beta, 1, ASSET_LENGTH)
    TAVELO_PAIR_PERIOD(Beta, "Beta")
}

TAVELO_CLASS(PairwiseBeta, PairwiseBeta) {
    TAVELO_PAIR_CLASS(PairwiseBeta, 1, AB_LENGTH)
    TAVELO_PAIR_PERIOD(PairwiseBeta, "PairwiseBeta")
}

TAVELO_CLASS(BetaNeutralSpread, BetaNeutralSpread) {
    TAVELO_PAIR_CLASS(BetaNeutralSpread, 1, AB_LENGTH)
    TAVELO_PAIR_PERIOD(BetaNeutralSpread, "BetaNeutralSpread")
}

TAVELO_CLASS(KalmanHedgeRatio, KalmanHedgeRatio) {
    // Three values per pair, so 100 pairs produce 300. TAVELO_PAIR_PERIOD is not usable here,
    // since it calls period() and this class is described by two other settings.
    TAVELO_PAIR_CLASS(KalmanHedgeRatio, 3, AB_LENGTH)
    c.getter<"delta", &KalmanHedgeRatio::delta>();
    c.getter<"observation_var", &KalmanHedgeRatio::observation_var>();
    // The lambda is itself a template argument, which C++20 allows for a lambda without captures.
    // Capturing anything would stop this from compiling, so all it prints has to come from s.
    c.repr<[](const KalmanHedgeRatio& s) {
        return fmt("KalmanHedgeRatio(delta={}, observation_var={})", s.delta(),
                   s.observation_var());
    }>();
}

// ---- relative strength

TAVELO_CLASS(RelativeStrengthAB, RelativeStrengthAB) {
    TAVELO_PAIR_CLASS(RelativeStrengthAB, 3, AB_LENGTH)
    c.getter<"ma_period", &RelativeStrengthAB::ma_period>();
    c.getter<"rsi_period", &RelativeStrengthAB::rsi_period>();
    c.repr<[](const RelativeStrengthAB& s) {
        // The placeholders are filled from left to right, so the arguments must keep the order of
        // the labels. With 10 and 14 the text is RelativeStrengthAB(ma_period=10, rsi_period=14).
        return fmt("RelativeStrengthAB(ma_period={}, rsi_period={})", s.ma_period(),
                   s.rsi_period());
    }>();
}

// ---- spread statistics

TAVELO_CLASS(PairSpreadZScore, PairSpreadZScore) {
    // Two window settings but still one value per pair: K counts outputs and has nothing to do
    // with the number of settings.
    TAVELO_PAIR_CLASS(PairSpreadZScore, 1, AB_LENGTH)
    c.getter<"beta_period", &PairSpreadZScore::beta_period>();
    c.getter<"z_period", &PairSpreadZScore::z_period>();
    c.repr<[](const PairSpreadZScore& s) {
        return fmt("PairSpreadZScore(beta_period={}, z_period={})", s.beta_period(),
                   s.z_period());
    }>();
}

TAVELO_CLASS(SpreadBollingerBands, SpreadBollingerBands) {
    // The widest row of the pairs classes: four values per pair, so 50 pairs produce 200.
    TAVELO_PAIR_CLASS(SpreadBollingerBands, 4, AB_LENGTH)
    c.getter<"period", &SpreadBollingerBands::period>();
    c.getter<"num_std", &SpreadBollingerBands::num_std>();
    c.repr<[](const SpreadBollingerBands& s) {
        return fmt("SpreadBollingerBands(period={}, num_std={})", s.period(), s.num_std());
    }>();
}

TAVELO_CLASS(SpreadAr1Coefficient, SpreadAr1Coefficient) {
    TAVELO_PAIR_CLASS(SpreadAr1Coefficient, 1, AB_LENGTH)
    TAVELO_PAIR_PERIOD(SpreadAr1Coefficient, "SpreadAr1Coefficient")
}

TAVELO_CLASS(OuHalfLife, OuHalfLife) {
    TAVELO_PAIR_CLASS(OuHalfLife, 1, AB_LENGTH)
    TAVELO_PAIR_PERIOD(OuHalfLife, "OuHalfLife")
}

TAVELO_CLASS(SpreadHurst, SpreadHurst) {
    TAVELO_PAIR_CLASS(SpreadHurst, 1, AB_LENGTH)
    TAVELO_PAIR_PERIOD(SpreadHurst, "SpreadHurst")
}

TAVELO_CLASS(VarianceRatio, VarianceRatio) {
    TAVELO_PAIR_CLASS(VarianceRatio, 1, AB_LENGTH)
    c.getter<"period", &VarianceRatio::period>();
    c.getter<"q", &VarianceRatio::q>();
    // Written by hand because the period macro prints one setting and would drop q. A period of 60
    // with q of 4 prints as VarianceRatio(period=60, q=4).
    c.repr<[](const VarianceRatio& s) {
        return fmt("VarianceRatio(period={}, q={})", s.period(), s.q());
    }>();
}

// ---- cointegration, causality and information share

TAVELO_CLASS(Cointegration, Cointegration) {
    // The three values per pair belong together as one row. Changing what the class answers means
    // changing this K in the same step.
    TAVELO_PAIR_CLASS(Cointegration, 3, AB_LENGTH)
    c.getter<"period", &Cointegration::period>();
    c.getter<"adf_lags", &Cointegration::adf_lags>();
    c.repr<[](const Cointegration& s) {
        return fmt("Cointegration(period={}, adf_lags={})", s.period(), s.adf_lags());
    }>();
}

TAVELO_CLASS(GrangerCausality, GrangerCausality) {
    // One value per pair, whatever lag is set; lag is a setting of the object and does not widen
    // the row.
    TAVELO_PAIR_CLASS(GrangerCausality, 1, AB_LENGTH)
    c.getter<"period", &GrangerCausality::period>();
    c.getter<"lag", &GrangerCausality::lag>();
    c.repr<[](const GrangerCausality& s) {
        return fmt("GrangerCausality(period={}, lag={})", s.period(), s.lag());
    }>();
}

TAVELO_CLASS(HasbrouckInformationShare, HasbrouckInformationShare) {
    TAVELO_PAIR_CLASS(HasbrouckInformationShare, 1, AB_LENGTH)
    TAVELO_PAIR_PERIOD(HasbrouckInformationShare, "HasbrouckInformationShare")
}

// ---- lead-lag and distance

TAVELO_CLASS(LeadLagCrossCorrelation, LeadLagCrossCorrelation) {
    // Two values per pair, so 100 pairs produce 200. The window setting is called window here, so
    // a period getter and the period macro would not fit.
    TAVELO_PAIR_CLASS(LeadLagCrossCorrelation, 2, AB_LENGTH)
    c.getter<"window", &LeadLagCrossCorrelation::window>();
    c.getter<"max_lag", &LeadLagCrossCorrelation::max_lag>();
    c.repr<[](const LeadLagCrossCorrelation& s) {
        return fmt("LeadLagCrossCorrelation(window={}, max_lag={})", s.window(), s.max_lag());
    }>();
}

TAVELO_CLASS(DistanceSsd, DistanceSsd) {
    TAVELO_PAIR_CLASS(DistanceSsd, 1, AB_LENGTH)
    TAVELO_PAIR_PERIOD(DistanceSsd, "DistanceSsd")
}

#undef TAVELO_PAIR_CLASS
#undef TAVELO_PAIR_PERIOD

}  // namespace tavelo::py
