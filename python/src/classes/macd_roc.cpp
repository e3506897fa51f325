// Python classes of the MACD family, the price oscillators, the rates of
// change and the smoothed momentum studies.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/macd_roc_dmi/macd.hpp"
#include "tavelo/macd_roc_dmi/macd_ext.hpp"
#include "tavelo/macd_roc_dmi/macd_variants.hpp"
#include "tavelo/macd_roc_dmi/price_oscillators.hpp"
#include "tavelo/macd_roc_dmi/roc.hpp"
#include "tavelo/macd_roc_dmi/smoothed_momentum.hpp"

namespace tavelo::py {

namespace {

// KST.classic(): a new object with the classic parameters, built without
// parsing any argument. The type comes from the class's definition.
ClassDef* kst_def = nullptr;

// Both parameters stay unnamed because neither is used: the method is registered as a static one
// without arguments, so Python passes no object and no values that matter here.
PyObject* kst_classic(PyObject*, PyObject*) {
    return guarded_bare<PyObject*>(nullptr, [&]() -> PyObject* {
        // kst_def is filled in by the KST class block further down, in the same run that registers
        // this method, so the pointer is set before Python can reach classic().
        PyObject* type = lazy_class_type(kst_def);
        // Returning nullptr here is the C API's sign of a failed call, and no Kst is built without
        // a type to hold it.
        if (!type) return nullptr;
        return new_instance(reinterpret_cast<PyTypeObject*>(type), Kst::classic());
    });
}

}  // namespace

// ---- MACD family

TAVELO_CLASS(MACD, Macd) {
    // The Python class name is the first macro argument and the C++ type the second. The two may
    // differ, as with MACD and Macd, and Python code sees only the first.
    c.ctor<&Macd::create>();
    c.method<"update", &Macd::update>();
    c.batch<"batch", &Macd::batch, 3>();
    // The exact batch for now; the vectorised MACD kernel comes later.
    c.batch<"batch_fast", &Macd::batch_fast, 3>();
    c.common();
    c.getter<"periods", &Macd::periods>();
    // The lambda is itself a template argument, which the language allows only while it captures
    // nothing. Whatever the text needs must therefore come from the object passed in, here the
    // three periods held in state().
    c.repr<[](const Macd& s) {
        const auto& m = s.state();
        return fmt("MACD(fast={}, slow={}, signal={})", m.fast_period, m.slow_period,
                   m.signal_period);
    }>();
}

TAVELO_CLASS(MACDFIX, MacdFix) {
    c.ctor<&MacdFix::create>();
    c.method<"update", &MacdFix::update>();
    c.batch<"batch", &MacdFix::batch, 3>();
    // The exact batch for now; the vectorised MACD kernel comes later.
    c.batch<"batch_fast", &MacdFix::batch_fast, 3>();
    c.common();
    c.getter<"signal_period", &MacdFix::signal_period>();
    // Only the signal period is shown, because it is the only parameter this class exposes. A
    // signal period of 9 prints as MACDFIX(signal=9).
    c.repr<[](const MacdFix& s) { return fmt("MACDFIX(signal={})", s.signal_period()); }>();
}

TAVELO_CLASS(MacdHistogram, MacdHistogram) {
    c.ctor<&MacdHistogram::create>();
    c.method<"update", &MacdHistogram::update>();
    c.batch<"batch", &MacdHistogram::batch>();
    // Both Python names are bound to the same member, so batch_fast runs exactly the code of
    // batch. MACD and MACDFIX differ: their types have a batch_fast member of their own, and
    // changing it leaves batch alone.
    c.batch<"batch_fast", &MacdHistogram::batch>();
    c.common();
    c.repr<[](const MacdHistogram& s) {
        return fmt("MacdHistogram(fast={}, slow={}, signal={})", s.fast(), s.slow(), s.signal());
    }>();
}

TAVELO_CLASS(MACDEXT, MacdExt) {
    c.ctor<&MacdExt::create>();
    c.method<"update", &MacdExt::update>();
    c.batch<"batch", &MacdExt::batch, 3>();
    c.common();
    // The text is a constant that ignores the object, so it cannot be used to tell two differently
    // built instances apart.
    c.repr<[](const MacdExt&) { return std::string("MACDEXT()"); }>();
}

TAVELO_CLASS(ZeroLagMACD, ZeroLagMacd) {
    c.ctor<&ZeroLagMacd::create>();
    c.method<"update", &ZeroLagMacd::update>();
    // No batch_fast is registered in this block, nor in those of MACDEXT and KST, so code that
    // treats these classes uniformly should call batch.
    c.batch<"batch", &ZeroLagMacd::batch, 3>();
    c.common();
    c.repr<[](const ZeroLagMacd& s) {
        return fmt("ZeroLagMACD(fast={}, slow={}, signal={})", s.fast(), s.slow(), s.signal());
    }>();
}

TAVELO_CLASS(ElderImpulse, ElderImpulse) {
    c.ctor<&ElderImpulse::create>();
    c.method<"update", &ElderImpulse::update>();
    c.batch<"batch", &ElderImpulse::batch>();
    c.batch<"batch_fast", &ElderImpulse::batch>();
    c.common();
    c.repr<[](const ElderImpulse& s) {
        // The MACD periods come from the macd() accessor while ema_period is read from the object
        // itself. The prefixes in the text keep the four apart, since the EMA period is
        // independent of the three MACD ones.
        const auto& m = s.macd();
        return fmt("ElderImpulse(ema_period={}, macd_fast={}, macd_slow={}, macd_signal={})",
                   s.ema_period(), m.fast_period, m.slow_period, m.signal_period);
    }>();
}

TAVELO_CLASS(STC, Stc) {
    c.ctor<&Stc::create>();
    c.method<"update", &Stc::update>();
    c.batch<"batch", &Stc::batch>();
    c.batch<"batch_fast", &Stc::batch>();
    c.common();
    c.repr<[](const Stc& s) {
        // The four placeholders are filled by position, so the order of the arguments must follow
        // the order of the labels. Swapping two of them would still compile and print wrong
        // parameters.
        return fmt("STC(fast={}, slow={}, schaff_period={}, factor={})", s.fast(), s.slow(),
                   s.schaff_period(), s.factor());
    }>();
}

// ---- price oscillators and TRIX

TAVELO_CLASS(APO, Apo) {
    c.ctor<&Apo::create>();
    c.method<"update", &Apo::update>();
    c.batch<"batch", &Apo::batch>();
    c.batch<"batch_fast", &Apo::batch>();
    c.common();
    c.repr<[](const Apo& s) { return fmt("APO(fast={}, slow={})", s.fast(), s.slow()); }>();
}

TAVELO_CLASS(PPO, Ppo) {
    c.ctor<&Ppo::create>();
    c.method<"update", &Ppo::update>();
    c.batch<"batch", &Ppo::batch>();
    c.batch<"batch_fast", &Ppo::batch>();
    c.common();
    c.getter<"value", &Ppo::value>();
    c.getter<"periods", &Ppo::periods>();
    c.repr<[](const Ppo& s) {
        // The pair is unpacked by position, fast first: periods of (12, 26) print as PPO(fast=12,
        // slow=26). The second name is sl because s is already the lambda's parameter and cannot
        // be declared again in its body.
        const auto [f, sl] = s.periods();
        return fmt("PPO(fast={}, slow={})", f, sl);
    }>();
}

TAVELO_CLASS(PpoHistogram, PpoHistogram) {
    c.ctor<&PpoHistogram::create>();
    c.method<"update", &PpoHistogram::update>();
    c.batch<"batch", &PpoHistogram::batch>();
    c.batch<"batch_fast", &PpoHistogram::batch>();
    c.common();
    c.repr<[](const PpoHistogram& s) {
        return fmt("PpoHistogram(fast={}, slow={}, signal={})", s.fast(), s.slow(), s.signal());
    }>();
}

TAVELO_CLASS(TRIX, Trix) {
    c.ctor<&Trix::create>();
    c.method<"update", &Trix::update>();
    c.batch<"batch", &Trix::batch>();
    c.batch<"batch_fast", &Trix::batch>();
    c.common();
}

// ---- rates of change

#define TAVELO_ROC_CLASS(PYNAME, TYPE)                                              \
    TAVELO_CLASS(PYNAME, TYPE) {                                                    \
        c.ctor<&TYPE::create>();                                                    \
        c.method<"update", &TYPE::update>();                                        \
        c.batch<"batch", &TYPE::batch>();                                           \
        c.batch<"batch_fast", &TYPE::batch>();                                      \
        c.common();                                                                 \
        c.getter<"period", &TYPE::period>();                                        \
        c.repr<[](const TYPE& s) { return fmt(#PYNAME "(period={})", s.period()); }>(); \
    }

// The macro turns the Python name into a string and joins it to the format text, so ROCR100 with
// period 10 prints ROCR100(period=10). A type listed here must offer create, update, batch and
// period, and the macro is undefined again right after the last use.
TAVELO_ROC_CLASS(ROC, Roc)
TAVELO_ROC_CLASS(ROCP, Rocp)
TAVELO_ROC_CLASS(ROCR, Rocr)
TAVELO_ROC_CLASS(ROCR100, Rocr100)
#undef TAVELO_ROC_CLASS

TAVELO_CLASS(MOM, Mom) {
    c.ctor<&Mom::create>();
    c.method<"update", &Mom::update>();
    c.batch<"batch", &Mom::batch>();
    c.batch<"batch_fast", &Mom::batch>();
    c.common();
    c.getter<"period", &Mom::period>();
    // The value getter is the one registration that the rate-of-change macro above does not make,
    // which is why MOM needs a block of its own. Otherwise the two lists match and should be kept
    // in step.
    c.getter<"value", &Mom::value>();
    c.repr<[](const Mom& s) { return fmt("MOM(period={})", s.period()); }>();
}

// ---- smoothed momentum

TAVELO_CLASS(KST, Kst) {
    // The address is kept after this block ends, because kst_classic looks the type up at call
    // time. The definition must therefore stay at the same place for as long as classic() can be
    // called.
    kst_def = &c.def();
    // The function goes in as a bare pointer, so the compiler cannot check its signature against
    // the flag. If kst_classic ever takes arguments, the flag has to change with it.
    c.raw("classic", reinterpret_cast<void*>(&kst_classic), SURFACE_FLAG_STATIC_NOARGS);
    c.ctor<&Kst::create>();
    c.method<"update", &Kst::update>();
    c.batch<"batch", &Kst::batch, 2>();
    c.common();
    c.repr<[](const Kst&) { return std::string("KST"); }>();
}

TAVELO_CLASS(Coppock, Coppock) {
    c.ctor<&Coppock::create>();
    c.method<"update", &Coppock::update>();
    c.batch<"batch", &Coppock::batch>();
    c.batch<"batch_fast", &Coppock::batch>();
    c.common();
    c.getter<"periods", &Coppock::periods>();
    c.getter<"value", &Coppock::value>();
    c.repr<[](const Coppock& s) {
        // Three periods are unpacked in the order long, short, WMA: (14, 11, 10) prints as
        // Coppock(roc_long=14, roc_short=11, wma_period=10). The name sh avoids a clash with the
        // parameter s.
        const auto [l, sh, w] = s.periods();
        return fmt("Coppock(roc_long={}, roc_short={}, wma_period={})", l, sh, w);
    }>();
}

TAVELO_CLASS(PMO, Pmo) {
    c.ctor<&Pmo::create>();
    c.method<"update", &Pmo::update>();
    c.batch<"batch", &Pmo::batch>();
    c.batch<"batch_fast", &Pmo::batch>();
    c.common();
    c.getter<"periods", &Pmo::periods>();
    c.getter<"value", &Pmo::value>();
    c.repr<[](const Pmo& s) {
        // The order of the pair decides which period is labelled smoothing1, so a change to the
        // order in Pmo::periods() would silently swap the two labels.
        const auto [a, b] = s.periods();
        return fmt("PMO(smoothing1={}, smoothing2={})", a, b);
    }>();
}

TAVELO_CLASS(DPO, Dpo) {
    c.ctor<&Dpo::create>();
    c.method<"update", &Dpo::update>();
    c.batch<"batch", &Dpo::batch>();
    c.batch<"batch_fast", &Dpo::batch>();
    c.common();
    c.getter<"period", &Dpo::period>();
    // The shift can be read from Python but is left out of the repr, which shows the period alone.
    c.getter<"shift", &Dpo::shift>();
    c.getter<"value", &Dpo::value>();
    c.repr<[](const Dpo& s) { return fmt("DPO(period={})", s.period()); }>();
}

TAVELO_CLASS(TsfOscillator, TsfOscillator) {
    c.ctor<&TsfOscillator::create>();
    c.method<"update", &TsfOscillator::update>();
    c.batch<"batch", &TsfOscillator::batch>();
    c.batch<"batch_fast", &TsfOscillator::batch>();
    c.common();
    c.getter<"period", &TsfOscillator::period>();
    c.repr<[](const TsfOscillator& s) { return fmt("TsfOscillator(period={})", s.period()); }>();
}

}  // namespace tavelo::py
