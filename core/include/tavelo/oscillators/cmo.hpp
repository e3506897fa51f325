// CMO: the Chande momentum oscillator, a thin class around one CmoState.
#pragma once

#include <span>

#include "tavelo/blocks/cmo_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Feeds inputs to one CmoState and reads readiness and the latest value back from it. Outside code
// sees that state only as const, and batch_fast is the same path as batch.
class Cmo {
public:
    static Result<Cmo> create(std::uint64_t period);

    OptDouble update(double x) { return cmo_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { s_.reset(); }
    const char* name() const { return "CMO"; }
    bool is_ready() const { return s_.value.has_value(); }
    // Momentum is built from changes between neighbouring inputs, and n changes take n + 1 inputs:
    // period 3 needs 4.
    std::uint64_t warmup_period() const { return s_.period + 1; }

    std::uint64_t period() const { return s_.period; }
    OptDouble value() const { return s_.value; }
    const CmoState& state() const { return s_; }

private:
    explicit Cmo(std::uint64_t n) : s_(n) {}
    CmoState s_;
};

}  // namespace tavelo
