// DEMA: the double exponential average 2 e1 - e2.
#pragma once

#include <span>

#include "tavelo/blocks/dema_state.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Keeps one DemaState and passes it to the shared dema functions, so update and batch advance the
// same averages and a batch carries on from earlier updates until reset.
class Dema {
public:
    static Result<Dema> create(std::uint64_t period);

    OptDouble update(double x) { return dema_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { dema_batch_exact(s_, x, out); }
    void batch_fast(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "DEMA"; }
    bool is_ready() const { return s_.ready(); }
    std::uint64_t warmup_period() const { return s_.warmup(); }

    std::uint64_t period() const { return s_.period; }
    const DemaState& state() const { return s_; }
    // Writable access to the live averages: a change made through this reference shows in is_ready
    // and feeds the next update.
    DemaState& state() { return s_; }

private:
    explicit Dema(std::uint64_t n) : s_(n) {}
    DemaState s_;
};

}  // namespace tavelo
