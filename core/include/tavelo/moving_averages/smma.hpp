// SMMA: the smoothed (Wilder) moving average.
#pragma once

#include <span>

#include "tavelo/blocks/smma_state.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Runs the smoothed average on a single SmmaState: update passes it one input, batch a whole span,
// and both leave their progress in the same place. Call reset before feeding an unrelated series,
// or the old one carries over into it.
class Smma {
public:
    static Result<Smma> create(std::uint64_t period);

    OptDouble update(double x) { return smma_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { smma_batch_exact(s_, x, out); }
    void batch_fast(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "SMMA"; }
    // Tests the same field that value() returns, so ready means an answer exists, not that inputs
    // were counted.
    bool is_ready() const { return s_.value.has_value(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    OptDouble value() const { return s_.value; }
    const SmmaState& state() const { return s_; }
    SmmaState& state() { return s_; }

private:
    explicit Smma(std::uint64_t n) : s_(n) {}
    SmmaState s_;
};

}  // namespace tavelo
