// ZLEMA: the zero-lag exponential average, an exponential average of the
// de-lagged inputs 2 x - x[lag], lag = (period - 1) / 2.
#pragma once

#include <span>

#include "tavelo/blocks/zlema_state.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Zlema {
public:
    static Result<Zlema> create(std::uint64_t period);

    OptDouble update(double x) { return zlema_update(s_, x); }
    // The warm-up through the step, then the seeded average with its ring and
    // value in locals.
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { s_.reset(); }
    const char* name() const { return "ZLEMA"; }
    bool is_ready() const { return s_.ready(); }
    std::uint64_t warmup_period() const { return s_.warmup(); }

    std::uint64_t period() const { return s_.period; }
    std::uint64_t lag() const { return s_.lag; }
    OptDouble value() const { return s_.average.current(); }
    const ZlemaState& state() const { return s_; }

private:
    explicit Zlema(std::uint64_t n) : s_(n) {}
    ZlemaState s_;
};

}  // namespace tavelo
