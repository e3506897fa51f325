// Python classes of the moving averages.
#include "binding/class.hpp"
#include "binding/format.hpp"
#include "tavelo/moving_averages/sma.hpp"

namespace tavelo::py {

// Hands the builder c the addresses of Sma's members as template arguments. The body itself
// creates no Sma and computes no average; it only ties names to functions.
TAVELO_CLASS(SMA, Sma) {
    c.ctor<&Sma::create>();
    c.method<"update", &Sma::update>();
    c.batch<"batch", &Sma::batch>();
    c.batch<"batch_fast", &Sma::batch_fast>();
    c.common();
    c.getter<"period", &Sma::period>();
    c.getter<"value", &Sma::value>();
    c.repr<[](const Sma& s) { return fmt("SMA(period={})", s.period()); }>();
}

}  // namespace tavelo::py
