// EMA: the exponential moving average, alpha = 2 / (period + 1), seeded by the
// plain mean of the first `period` finite inputs.
#pragma once

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Ema {
public:
    static Result<Ema> create(std::uint64_t period);

    OptDouble update(double x) { return ema_stage_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { ema_batch_exact(s_, x, out); }
    void batch_fast(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "EMA"; }
    bool is_ready() const { return s_.seeded; }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    double alpha() const { return s_.alpha; }
    OptDouble value() const { return s_.current(); }
    const EmaState& state() const { return s_; }
    EmaState& state() { return s_; }

private:
    explicit Ema(std::uint64_t n) : s_(n) {}
    EmaState s_;
};

}  // namespace tavelo
