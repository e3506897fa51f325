// Python classes of the stochastic, channel and candle oscillators: IMI, the
// stochastic family, Williams %R, CCI, WaveTrend, PGO, the ultimate and awesome
// oscillators, the candle-body oscillators and Elder ray.
#include <tuple>
#include <utility>

#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/oscillators/awesome_oscillator.hpp"
#include "tavelo/oscillators/candle_body.hpp"
#include "tavelo/oscillators/cci.hpp"
#include "tavelo/oscillators/elder_ray.hpp"
#include "tavelo/oscillators/imi.hpp"
#include "tavelo/oscillators/pgo.hpp"
#include "tavelo/oscillators/stochastic.hpp"
#include "tavelo/oscillators/stochastic_momentum.hpp"
#include "tavelo/oscillators/ultimate_oscillator.hpp"
#include "tavelo/oscillators/wave_trend.hpp"
#include "tavelo/oscillators/williams_r.hpp"

namespace tavelo::py {

namespace {

// WaveTrend.classic(): a new object with the customary periods, built without
// parsing any argument. The type comes from the class's definition.
ClassDef* wave_trend_def = nullptr;

// Has the signature CPython expects of a C function. For a static method without arguments both
// parameters carry nothing of use, so they stay unnamed.
PyObject* wave_trend_classic(PyObject*, PyObject*) {
    // The interpreter calls this function from C code, through which a C++ exception must not
    // travel, so the whole body runs inside the guard. The nullptr passed first has the form of
    // CPython's failure result.
    return guarded_bare<PyObject*>(nullptr, [&]() -> PyObject* {
        // The type is looked up on each call and not kept here. The pointer is already set by
        // then, because the same class body that registers this function stores it first.
        PyObject* type = lazy_class_type(wave_trend_def);
        if (!type) return nullptr;
        // A type object is also a Python object, which makes the cast valid. WaveTrend::classic()
        // is evaluated only after the lookup has succeeded, and each call makes a separate object,
        // so updating one does not disturb another.
        return new_instance(reinterpret_cast<PyTypeObject*>(type), WaveTrend::classic());
    });
}

}  // namespace

TAVELO_CLASS(IMI, Imi) {
    c.ctor<&Imi::create>();
    c.method<"update", &Imi::update>();
    c.batch<"batch", &Imi::batch>(Imi::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Imi::period>();
}

// Batch takes the extra template argument 2 as well as the length message; the two are
// independent, as IMI above passes only the message.
TAVELO_CLASS(Stochastic, Stochastic) {
    c.ctor<&Stochastic::create>();
    c.method<"update", &Stochastic::update>();
    c.batch<"batch", &Stochastic::batch, 2>(Stochastic::LENGTH_MESSAGE);
    c.common();
    c.getter<"periods", &Stochastic::periods>();
    c.repr<[](const Stochastic& s) {
        return fmt("Stochastic(k_period={}, d_period={})", s.k_period(), s.d_period());
    }>();
}

TAVELO_CLASS(SMI, Smi) {
    c.ctor<&Smi::create>();
    c.method<"update", &Smi::update>();
    c.batch<"batch", &Smi::batch>(Smi::LENGTH_MESSAGE);
    c.common();
    // Three periods are formatted in the order period, d_period, d2_period. They are read straight
    // from the object, as no getters are registered for them here.
    c.repr<[](const Smi& s) {
        return fmt("SMI(period={}, d_period={}, d2_period={})", s.period(), s.d_period(),
                   s.d2_period());
    }>();
}

// Registers neither getters nor text in its own body, but batch still needs both the 2 and the
// message, like Stochastic.
TAVELO_CLASS(KasePermissionStochastic, KasePermissionStochastic) {
    c.ctor<&KasePermissionStochastic::create>();
    c.method<"update", &KasePermissionStochastic::update>();
    c.batch<"batch", &KasePermissionStochastic::batch, 2>(
        KasePermissionStochastic::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(WilliamsR, WilliamsR) {
    c.ctor<&WilliamsR::create>();
    c.method<"update", &WilliamsR::update>();
    c.batch<"batch", &WilliamsR::batch>(WilliamsR::LENGTH_MESSAGE);
    c.common();
}

TAVELO_CLASS(CCI, Cci) {
    c.ctor<&Cci::create>();
    c.method<"update", &Cci::update>();
    c.batch<"batch", &Cci::batch>(Cci::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Cci::period>();
    c.repr<[](const Cci& s) { return fmt("CCI(period={})", s.period()); }>();
}

TAVELO_CLASS(StochasticCCI, StochasticCci) {
    c.ctor<&StochasticCci::create>();
    c.method<"update", &StochasticCci::update>();
    c.batch<"batch", &StochasticCci::batch>(StochasticCci::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &StochasticCci::period>();
    c.repr<[](const StochasticCci& s) { return fmt("StochasticCCI(period={})", s.period()); }>();
}

TAVELO_CLASS(WaveTrend, WaveTrend) {
    // Keeps the address of the definition for wave_trend_classic, which runs long after this body
    // has returned. The definition must therefore outlive the builder, and this line must stay
    // even though nothing below it reads the pointer.
    wave_trend_def = &c.def();
    // The cast to void* drops the function's type, so the compiler can no longer check it against
    // the flag. If the flag changes, the signature of wave_trend_classic has to be changed by hand
    // to match.
    c.raw("classic", reinterpret_cast<void*>(&wave_trend_classic), SURFACE_FLAG_STATIC_NOARGS);
    c.ctor<&WaveTrend::create>();
    c.method<"update", &WaveTrend::update>();
    c.batch<"batch", &WaveTrend::batch, 2>(WaveTrend::LENGTH_MESSAGE);
    c.common();
    c.getter<"periods", &WaveTrend::periods>();
    // With a channel period of 10, an average period of 21 and a signal period of 4 the text is
    // "WaveTrend(channel_period=10, average_period=21, signal_period=4)". Objects from classic()
    // and from the constructor share this format.
    c.repr<[](const WaveTrend& s) {
        return fmt("WaveTrend(channel_period={}, average_period={}, signal_period={})",
                   s.channel_period(), s.average_period(), s.signal_period());
    }>();
}

TAVELO_CLASS(PGO, Pgo) {
    c.ctor<&Pgo::create>();
    c.method<"update", &Pgo::update>();
    c.batch<"batch", &Pgo::batch>(Pgo::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Pgo::period>();
    c.repr<[](const Pgo& s) { return fmt("PGO(period={})", s.period()); }>();
}

TAVELO_CLASS(UltimateOscillator, UltimateOscillator) {
    c.ctor<&UltimateOscillator::create>();
    c.method<"update", &UltimateOscillator::update>();
    c.batch<"batch", &UltimateOscillator::batch>(UltimateOscillator::LENGTH_MESSAGE);
    c.common();
    c.getter<"value", &UltimateOscillator::value>();
    c.getter<"periods", &UltimateOscillator::periods>();
    // Keys run from short to long: 7, 14 and 28 give "UltimateOscillator(short=7, mid=14,
    // long=28)". All three are plain periods, so a swapped pair would go unnoticed by the
    // compiler.
    c.repr<[](const UltimateOscillator& s) {
        return fmt("UltimateOscillator(short={}, mid={}, long={})", s.short_period(),
                   s.mid_period(), s.long_period());
    }>();
}

TAVELO_CLASS(AwesomeOscillator, AwesomeOscillator) {
    c.ctor<&AwesomeOscillator::create>();
    c.method<"update", &AwesomeOscillator::update>();
    c.batch<"batch", &AwesomeOscillator::batch>(AwesomeOscillator::LENGTH_MESSAGE);
    c.common();
}

// The settings getter is called params here, where the classes above with several settings call it
// periods. The text spells out the same object's ao_fast, ao_slow and signal_period.
TAVELO_CLASS(AcceleratorOscillator, AcceleratorOscillator) {
    c.ctor<&AcceleratorOscillator::create>();
    c.method<"update", &AcceleratorOscillator::update>();
    c.batch<"batch", &AcceleratorOscillator::batch>(AcceleratorOscillator::LENGTH_MESSAGE);
    c.common();
    c.getter<"params", &AcceleratorOscillator::params>();
    c.repr<[](const AcceleratorOscillator& s) {
        return fmt("AcceleratorOscillator(ao_fast={}, ao_slow={}, signal_period={})",
                   s.ao_fast(), s.ao_slow(), s.signal_period());
    }>();
}

TAVELO_CLASS(AwesomeOscillatorHistogram, AwesomeOscillatorHistogram) {
    c.ctor<&AwesomeOscillatorHistogram::create>();
    c.method<"update", &AwesomeOscillatorHistogram::update>();
    c.batch<"batch", &AwesomeOscillatorHistogram::batch>(
        AwesomeOscillatorHistogram::LENGTH_MESSAGE);
    c.common();
    // Reads fast() and slow() without a prefix, unlike the ao_fast() and ao_slow() of
    // AcceleratorOscillator, so the two text functions cannot be exchanged.
    c.repr<[](const AwesomeOscillatorHistogram& s) {
        return fmt("AwesomeOscillatorHistogram(fast={}, slow={}, sma_period={})", s.fast(),
                   s.slow(), s.sma_period());
    }>();
}

// Nothing in the text varies between objects, so the format string has no placeholder and the
// object is unnamed.
TAVELO_CLASS(BalanceOfPower, BalanceOfPower) {
    c.ctor<&BalanceOfPower::create>();
    c.method<"update", &BalanceOfPower::update>();
    c.batch<"batch", &BalanceOfPower::batch>(BalanceOfPower::LENGTH_MESSAGE);
    c.common();
    c.repr<[](const BalanceOfPower&) { return fmt("BalanceOfPower()"); }>();
}

TAVELO_CLASS(Qstick, Qstick) {
    c.ctor<&Qstick::create>();
    c.method<"update", &Qstick::update>();
    c.batch<"batch", &Qstick::batch>(Qstick::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Qstick::period>();
}

// Combines the extra template argument 2 with a length message, as Stochastic and WaveTrend do,
// and exposes its one setting as a getter without adding a text.
TAVELO_CLASS(ElderRay, ElderRay) {
    c.ctor<&ElderRay::create>();
    c.method<"update", &ElderRay::update>();
    c.batch<"batch", &ElderRay::batch, 2>(ElderRay::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &ElderRay::period>();
}

}  // namespace tavelo::py
