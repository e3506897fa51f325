// Python classes of the trend-following indicators and trailing stops:
// parabolic SAR, Ichimoku, Alligator and Gator, the channel, ATR, direction-
// state and price-only stops.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/stops/alligator.hpp"
#include "tavelo/stops/atr_stops.hpp"
#include "tavelo/stops/chandelier.hpp"
#include "tavelo/stops/channel_stops.hpp"
#include "tavelo/stops/direction_stops.hpp"
#include "tavelo/stops/elder_safezone.hpp"
#include "tavelo/stops/ichimoku.hpp"
#include "tavelo/stops/kase_devstop.hpp"
#include "tavelo/stops/parabolic_sar.hpp"
#include "tavelo/stops/price_stops.hpp"
#include "tavelo/stops/trend_state.hpp"

namespace tavelo::py {

// The candle surface: update(candle), batch over columns with K values per bar
// (array('d') for K = 1, else a Matrix), and the common methods.
#define TAVELO_STOPS_CANDLE(Cls, K)                                   \
    c.ctor<&Cls::create>();                                          \
    c.method<"update", &Cls::update>();                              \
    c.batch<"batch", &Cls::batch, K>(Cls::LENGTH_MESSAGE);           \
    c.common();

// The single-series surface of the price-only stops.
#define TAVELO_STOPS_SERIES(Cls)                   \
    c.ctor<&Cls::create>();                        \
    c.method<"update", &Cls::update>();            \
    c.batch<"batch", &Cls::batch>();               \
    c.batch<"batch_fast", &Cls::batch_fast>();     \
    c.common();

// Exposes the trend and stop indicators to Python through two surfaces. The candle surface feeds
// update one bar at a time and runs batch over columns, with K giving the number of values per
// bar; the series surface, used by the last three classes, takes prices and adds batch_fast. Every
// class needs a create, an update and a batch with these exact names, and the candle classes also
// a LENGTH_MESSAGE constant, or the macro does not compile. Getters and a repr follow where a
// class has settings to show.
TAVELO_CLASS(PSAR, Psar) { TAVELO_STOPS_CANDLE(Psar, 1) }

TAVELO_CLASS(SAREXT, Sarext) {
    // The lambda ignores its object, so every instance prints as SAREXT() whatever it was built
    // with. Neither this repr nor a getter here reveals the settings.
    TAVELO_STOPS_CANDLE(Sarext, 1)
    c.repr<[](const Sarext&) { return std::string("SAREXT()"); }>();
}

TAVELO_CLASS(Ichimoku, Ichimoku) {
    // K is 5 although periods() yields four numbers: K counts the output columns per bar, not the
    // settings. It has to agree with what Ichimoku::batch writes for each bar.
    TAVELO_STOPS_CANDLE(Ichimoku, 5)
    c.getter<"periods", &Ichimoku::periods>();
    c.repr<[](const Ichimoku& s) {
        // Unpacks by position, so the order inside periods() decides which number lands under
        // which label, and swapping two of them there would mislabel the repr without a compile
        // error. With 9, 26, 52 and 26 the text is Ichimoku(tenkan_period=9, kijun_period=26,
        // senkou_b_period=52, displacement=26). A change in the number of elements stops this line
        // from compiling.
        const auto [t, k, b, d] = s.periods();
        return fmt("Ichimoku(tenkan_period={}, kijun_period={}, senkou_b_period={}, "
                   "displacement={})",
                   t, k, b, d);
    }>();
}

// Three values per bar, so batch returns a Matrix. The three lengths have no getters here; Python
// sees them through the repr.
TAVELO_CLASS(Alligator, Alligator) {
    TAVELO_STOPS_CANDLE(Alligator, 3)
    c.repr<[](const Alligator& s) {
        return fmt("Alligator(jaw={}, teeth={}, lips={})", s.jaw(), s.teeth(), s.lips());
    }>();
}

// Two values per bar where the Alligator has three, so the Matrix shapes of the two classes
// differ.
TAVELO_CLASS(GatorOscillator, GatorOscillator) { TAVELO_STOPS_CANDLE(GatorOscillator, 2) }

TAVELO_CLASS(DonchianStop, DonchianStop) {
    TAVELO_STOPS_CANDLE(DonchianStop, 2)
    c.getter<"period", &DonchianStop::period>();
    c.repr<[](const DonchianStop& s) { return fmt("DonchianStop(period={})", s.period()); }>();
}

// With K = 1 batch gives a flat array('d'), unlike the two-value DonchianStop above, whose batch
// gives a Matrix.
TAVELO_CLASS(HiLoActivator, HiLoActivator) {
    TAVELO_STOPS_CANDLE(HiLoActivator, 1)
    c.getter<"period", &HiLoActivator::period>();
    c.repr<[](const HiLoActivator& s) { return fmt("HiLoActivator(period={})", s.period()); }>();
}

TAVELO_CLASS(TTM_TREND, TtmTrend) {
    TAVELO_STOPS_CANDLE(TtmTrend, 1)
    c.getter<"period", &TtmTrend::period>();
    c.repr<[](const TtmTrend& s) { return fmt("TTM_TREND(period={})", s.period()); }>();
}

TAVELO_CLASS(TimeBasedStop, TimeBasedStop) {
    TAVELO_STOPS_CANDLE(TimeBasedStop, 1)
    c.getter<"max_bars", &TimeBasedStop::max_bars>();
    c.repr<[](const TimeBasedStop& s) {
        return fmt("TimeBasedStop(max_bars={})", s.max_bars());
    }>();
}

// The settings reach Python as one params attribute. The repr calls atr_period() and multiplier()
// instead, which are not registered as attributes, so both accessors must stay on the C++ class
// even though Python cannot call them.
TAVELO_CLASS(SuperTrend, SuperTrend) {
    TAVELO_STOPS_CANDLE(SuperTrend, 2)
    c.getter<"params", &SuperTrend::params>();
    c.repr<[](const SuperTrend& s) {
        return fmt("SuperTrend(atr_period={}, multiplier={})", s.atr_period(), s.multiplier());
    }>();
}

TAVELO_CLASS(AtrTrailingStop, AtrTrailingStop) {
    TAVELO_STOPS_CANDLE(AtrTrailingStop, 1)
    c.getter<"params", &AtrTrailingStop::params>();
    c.repr<[](const AtrTrailingStop& s) {
        return fmt("AtrTrailingStop(atr_period={}, multiplier={})", s.atr_period(),
                   s.multiplier());
    }>();
}

TAVELO_CLASS(VoltyStop, VoltyStop) {
    TAVELO_STOPS_CANDLE(VoltyStop, 1)
    c.getter<"params", &VoltyStop::params>();
    c.repr<[](const VoltyStop& s) {
        return fmt("VoltyStop(atr_period={}, multiplier={})", s.atr_period(), s.multiplier());
    }>();
}

TAVELO_CLASS(YoyoExit, YoyoExit) {
    TAVELO_STOPS_CANDLE(YoyoExit, 1)
    c.getter<"params", &YoyoExit::params>();
    // Registered beside params but left out of the repr, so printing the object does not tell
    // whether in_trade is set.
    c.getter<"in_trade", &YoyoExit::in_trade>();
    c.repr<[](const YoyoExit& s) {
        return fmt("YoyoExit(atr_period={}, multiplier={})", s.atr_period(), s.multiplier());
    }>();
}

TAVELO_CLASS(AtrRatchet, AtrRatchet) {
    TAVELO_STOPS_CANDLE(AtrRatchet, 2)
    c.getter<"params", &AtrRatchet::params>();
    // Three settings fill three placeholders by position; start_mult() and increment() must keep
    // this order, or the repr would show each under the other's label.
    c.repr<[](const AtrRatchet& s) {
        return fmt("AtrRatchet(atr_period={}, start_mult={}, increment={})", s.atr_period(),
                   s.start_mult(), s.increment());
    }>();
}

TAVELO_CLASS(ChandelierExit, ChandelierExit) {
    TAVELO_STOPS_CANDLE(ChandelierExit, 2)
    c.getter<"params", &ChandelierExit::params>();
    c.repr<[](const ChandelierExit& s) {
        return fmt("ChandelierExit(period={}, multiplier={})", s.period(), s.multiplier());
    }>();
}

TAVELO_CLASS(ChandeKrollStop, ChandeKrollStop) {
    TAVELO_STOPS_CANDLE(ChandeKrollStop, 2)
    c.getter<"params", &ChandeKrollStop::params>();
    // The labels here are atr_multiplier and stop_period, not the plain multiplier and period of
    // ChandelierExit, because this class prints two separate periods.
    c.repr<[](const ChandeKrollStop& s) {
        return fmt("ChandeKrollStop(atr_period={}, atr_multiplier={}, stop_period={})",
                   s.atr_period(), s.atr_multiplier(), s.stop_period());
    }>();
}

TAVELO_CLASS(Nrtr, Nrtr) {
    TAVELO_STOPS_CANDLE(Nrtr, 2)
    c.getter<"pct", &Nrtr::pct>();
    c.repr<[](const Nrtr& s) { return fmt("Nrtr(pct={})", s.pct()); }>();
}

TAVELO_CLASS(ModifiedMaStop, ModifiedMaStop) {
    TAVELO_STOPS_CANDLE(ModifiedMaStop, 2)
    c.getter<"period", &ModifiedMaStop::period>();
    c.repr<[](const ModifiedMaStop& s) { return fmt("ModifiedMaStop(period={})", s.period()); }>();
}

TAVELO_CLASS(KaseDevStop, KaseDevStop) {
    TAVELO_STOPS_CANDLE(KaseDevStop, 2)
    c.getter<"params", &KaseDevStop::params>();
    c.repr<[](const KaseDevStop& s) {
        return fmt("KaseDevStop(period={}, dev={})", s.period(), s.dev());
    }>();
}

TAVELO_CLASS(ElderSafeZone, ElderSafeZone) {
    TAVELO_STOPS_CANDLE(ElderSafeZone, 2)
    c.getter<"params", &ElderSafeZone::params>();
    c.repr<[](const ElderSafeZone& s) {
        return fmt("ElderSafeZone(period={}, coeff={})", s.period(), s.coeff());
    }>();
}

TAVELO_CLASS(PercentageTrailingStop, PercentageTrailingStop) {
    // The series surface passes no length message, as a single column of prices has no other
    // column to match. It also leaves K out, so the default result shape of the batch binding
    // applies.
    TAVELO_STOPS_SERIES(PercentageTrailingStop)
    c.getter<"percent", &PercentageTrailingStop::percent>();
    c.repr<[](const PercentageTrailingStop& s) {
        return fmt("PercentageTrailingStop(percent={})", s.percent());
    }>();
}

TAVELO_CLASS(StepTrailingStop, StepTrailingStop) {
    TAVELO_STOPS_SERIES(StepTrailingStop)
    c.getter<"step_size", &StepTrailingStop::step_size>();
    // The repr lambdas are template arguments, which the language allows only for lambdas without
    // captures. Anything printed must therefore come from the object passed in as s.
    c.repr<[](const StepTrailingStop& s) {
        return fmt("StepTrailingStop(step_size={})", s.step_size());
    }>();
}

TAVELO_CLASS(RenkoTrailingStop, RenkoTrailingStop) {
    TAVELO_STOPS_SERIES(RenkoTrailingStop)
    c.getter<"block_size", &RenkoTrailingStop::block_size>();
    c.repr<[](const RenkoTrailingStop& s) {
        return fmt("RenkoTrailingStop(block_size={})", s.block_size());
    }>();
}

}  // namespace tavelo::py
