// Python classes of the volatility bands and channels: the Bollinger family,
// the ATR and moving-average envelopes, the price channels, the regression
// channels and the sorted-window bands.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/volatility/bollinger.hpp"
#include "tavelo/volatility/channels.hpp"
#include "tavelo/volatility/envelopes.hpp"
#include "tavelo/volatility/regression_channels.hpp"
#include "tavelo/volatility/sorted_bands.hpp"

namespace tavelo::py {

// Exposes the bands and channels to Python, each body registering its constructor, update, batch
// and the common methods directly on the builder c. The number after a batch pointer is the count
// of values per bar, and classes without one, such as StdDev, give a single value. Classes whose
// batch reads several columns also pass their LENGTH_MESSAGE. The first four classes add
// batch_fast, getters and a repr; the ones from DoubleBollinger on register none of these.
TAVELO_CLASS(BollingerBands, BollingerBands) {
    c.ctor<&BollingerBands::create>();
    c.method<"update", &BollingerBands::update>();
    // The 4 must match the number of values BollingerBands::batch writes per bar. It is repeated
    // for batch_fast below, so the two have to change together for both methods to return the same
    // shape.
    c.batch<"batch", &BollingerBands::batch, 4>();
    // batch_fast runs the exact batch for now; its vectorised kernel is a later job.
    c.batch<"batch_fast", &BollingerBands::batch_fast, 4>();
    c.common();
    c.getter<"period", &BollingerBands::period>();
    c.getter<"multiplier", &BollingerBands::multiplier>();
    // Both settings come from accessors that are also registered as getters, so the attributes and
    // the printed text read the same source.
    c.repr<[](const BollingerBands& s) {
        return fmt("BollingerBands(period={}, multiplier={})", s.period(), s.multiplier());
    }>();
}

TAVELO_CLASS(StdDev, StdDev) {
    c.ctor<&StdDev::create>();
    c.method<"update", &StdDev::update>();
    c.batch<"batch", &StdDev::batch>();
    // Points at batch itself, so the fast name gives the same results by the same code and costs
    // the same. Callers can use batch_fast on this class without a separate function to maintain.
    c.batch<"batch_fast", &StdDev::batch>();
    c.common();
    c.getter<"period", &StdDev::period>();
    // BollingerBands has no such getter; the three single-valued classes that follow it do, so
    // Python can read value without calling update.
    c.getter<"value", &StdDev::value>();
    c.repr<[](const StdDev& s) { return fmt("StdDev(period={})", s.period()); }>();
}

TAVELO_CLASS(BollingerBandwidth, BollingerBandwidth) {
    c.ctor<&BollingerBandwidth::create>();
    c.method<"update", &BollingerBandwidth::update>();
    c.batch<"batch", &BollingerBandwidth::batch>();
    // An alias of batch, as for StdDev. A separate fast version would have to be bound here by its
    // own name to take effect.
    c.batch<"batch_fast", &BollingerBandwidth::batch>();
    c.common();
    c.getter<"period", &BollingerBandwidth::period>();
    c.getter<"multiplier", &BollingerBandwidth::multiplier>();
    c.getter<"value", &BollingerBandwidth::value>();
    c.repr<[](const BollingerBandwidth& s) {
        return fmt("BollingerBandwidth(period={}, multiplier={})", s.period(), s.multiplier());
    }>();
}

TAVELO_CLASS(PercentB, PercentB) {
    c.ctor<&PercentB::create>();
    c.method<"update", &PercentB::update>();
    c.batch<"batch", &PercentB::batch>();
    // Again the same function as batch, so a change to PercentB::batch reaches both Python
    // methods.
    c.batch<"batch_fast", &PercentB::batch>();
    c.common();
    c.getter<"period", &PercentB::period>();
    c.getter<"multiplier", &PercentB::multiplier>();
    c.getter<"value", &PercentB::value>();
    c.repr<[](const PercentB& s) {
        return fmt("PercentB(period={}, multiplier={})", s.period(), s.multiplier());
    }>();
}

TAVELO_CLASS(DoubleBollinger, DoubleBollinger) {
    c.ctor<&DoubleBollinger::create>();
    c.method<"update", &DoubleBollinger::update>();
    // Five values per bar from one price column, hence a count but no length message. With 100
    // prices the result is laid out as 100 rows of 5.
    c.batch<"batch", &DoubleBollinger::batch, 5>();
    c.common();
}

TAVELO_CLASS(TtmSqueeze, TtmSqueeze) {
    c.ctor<&TtmSqueeze::create>();
    c.method<"update", &TtmSqueeze::update>();
    // The message is needed here because the input spans several columns, whose lengths can
    // differ. The 2 is the width of the output and says nothing about the number of input columns.
    c.batch<"batch", &TtmSqueeze::batch, 2>(TtmSqueeze::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(Keltner, Keltner) {
    c.ctor<&Keltner::create>();
    c.method<"update", &Keltner::update>();
    // Three values per bar is the common width of the classes below; FractalChaosBands with 2 and
    // VwapStdDevBands with 4 are the exceptions.
    c.batch<"batch", &Keltner::batch, 3>(Keltner::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(StarcBands, StarcBands) {
    c.ctor<&StarcBands::create>();
    c.method<"update", &StarcBands::update>();
    c.batch<"batch", &StarcBands::batch, 3>(StarcBands::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(AtrBands, AtrBands) {
    c.ctor<&AtrBands::create>();
    c.method<"update", &AtrBands::update>();
    c.batch<"batch", &AtrBands::batch, 3>(AtrBands::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(MaEnvelope, MaEnvelope) {
    c.ctor<&MaEnvelope::create>();
    c.method<"update", &MaEnvelope::update>();
    // Same output width as Keltner but no message, since this envelope works on a single series.
    c.batch<"batch", &MaEnvelope::batch, 3>();
    c.common();
}

TAVELO_CLASS(AccelerationBands, AccelerationBands) {
    c.ctor<&AccelerationBands::create>();
    c.method<"update", &AccelerationBands::update>();
    c.batch<"batch", &AccelerationBands::batch, 3>(AccelerationBands::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(HurstChannel, HurstChannel) {
    c.ctor<&HurstChannel::create>();
    c.method<"update", &HurstChannel::update>();
    c.batch<"batch", &HurstChannel::batch, 3>(HurstChannel::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(Donchian, Donchian) {
    c.ctor<&Donchian::create>();
    c.method<"update", &Donchian::update>();
    c.batch<"batch", &Donchian::batch, 3>(Donchian::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(FractalChaosBands, FractalChaosBands) {
    c.ctor<&FractalChaosBands::create>();
    c.method<"update", &FractalChaosBands::update>();
    // Two columns instead of three, so code that reads a third column from the other channels
    // cannot be reused on this result.
    c.batch<"batch", &FractalChaosBands::batch, 2>(FractalChaosBands::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(VwapStdDevBands, VwapStdDevBands) {
    c.ctor<&VwapStdDevBands::create>();
    c.method<"update", &VwapStdDevBands::update>();
    // Wider than its neighbours: the 4 has to follow VwapStdDevBands::batch if a value per bar is
    // ever added or dropped.
    c.batch<"batch", &VwapStdDevBands::batch, 4>(VwapStdDevBands::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(LinRegChannel, LinRegChannel) {
    c.ctor<&LinRegChannel::create>();
    c.method<"update", &LinRegChannel::update>();
    // A single series again, so there is a width but no length message.
    c.batch<"batch", &LinRegChannel::batch, 3>();
    c.common();
}

TAVELO_CLASS(StandardErrorBands, StandardErrorBands) {
    c.ctor<&StandardErrorBands::create>();
    c.method<"update", &StandardErrorBands::update>();
    c.batch<"batch", &StandardErrorBands::batch, 3>();
    c.common();
}

TAVELO_CLASS(ProjectionBands, ProjectionBands) {
    c.ctor<&ProjectionBands::create>();
    c.method<"update", &ProjectionBands::update>();
    // Unlike the two regression classes above, this one passes a length message, so its batch
    // takes more than one column.
    c.batch<"batch", &ProjectionBands::batch, 3>(ProjectionBands::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(QuartileBands, QuartileBands) {
    c.ctor<&QuartileBands::create>();
    c.method<"update", &QuartileBands::update>();
    // The three sorted-window classes from here to the end share one shape: one series in, three
    // values per bar out.
    c.batch<"batch", &QuartileBands::batch, 3>();
    c.common();
}

TAVELO_CLASS(MedianChannel, MedianChannel) {
    c.ctor<&MedianChannel::create>();
    c.method<"update", &MedianChannel::update>();
    c.batch<"batch", &MedianChannel::batch, 3>();
    c.common();
}

TAVELO_CLASS(BomarBands, BomarBands) {
    c.ctor<&BomarBands::create>();
    c.method<"update", &BomarBands::update>();
    c.batch<"batch", &BomarBands::batch, 3>();
    c.common();
}

}  // namespace tavelo::py
