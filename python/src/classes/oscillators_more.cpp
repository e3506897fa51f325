// Python classes of the regression, projection and vigor oscillators: CFO,
// Inertia, ProjectionOscillator and RVI.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/oscillators/projection_oscillator.hpp"
#include "tavelo/oscillators/regression_oscillators.hpp"
#include "tavelo/oscillators/relative_vigor_index.hpp"

namespace tavelo::py {

// The only class in this file whose batch is registered without a length message and which also
// has a batch_fast; the other three pass LENGTH_MESSAGE and register batch alone.
TAVELO_CLASS(CFO, Cfo) {
    c.ctor<&Cfo::create>();
    c.method<"update", &Cfo::update>();
    c.batch<"batch", &Cfo::batch>();
    c.batch<"batch_fast", &Cfo::batch_fast>();
    c.common();
    c.getter<"period", &Cfo::period>();
    c.repr<[](const Cfo& s) { return fmt("CFO(period={})", s.period()); }>();
}

TAVELO_CLASS(Inertia, Inertia) {
    c.ctor<&Inertia::create>();
    c.method<"update", &Inertia::update>();
    c.batch<"batch", &Inertia::batch>(Inertia::LENGTH_MESSAGE);
    c.common();
    // The two periods appear under separate keys, since a single "period" would not say which is
    // meant: 10 and 14 give "Inertia(rvi_period=10, linreg_period=14)". They are read from the
    // object, not through getters.
    c.repr<[](const Inertia& s) {
        return fmt("Inertia(rvi_period={}, linreg_period={})", s.rvi_period(), s.linreg_period());
    }>();
}

TAVELO_CLASS(ProjectionOscillator, ProjectionOscillator) {
    c.ctor<&ProjectionOscillator::create>();
    c.method<"update", &ProjectionOscillator::update>();
    c.batch<"batch", &ProjectionOscillator::batch>(ProjectionOscillator::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &ProjectionOscillator::period>();
    c.repr<[](const ProjectionOscillator& s) {
        return fmt("ProjectionOscillator(period={})", s.period());
    }>();
}

// LENGTH_MESSAGE belongs to Rvi itself, as it does to the other types that pass one, so the
// wording is changed in the indicator's own class and not in this binding.
TAVELO_CLASS(RVI, Rvi) {
    c.ctor<&Rvi::create>();
    c.method<"update", &Rvi::update>();
    c.batch<"batch", &Rvi::batch>(Rvi::LENGTH_MESSAGE);
    c.common();
    c.getter<"period", &Rvi::period>();
    c.repr<[](const Rvi& s) { return fmt("RVI(period={})", s.period()); }>();
}

}  // namespace tavelo::py
