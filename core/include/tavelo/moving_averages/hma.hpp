// HMA: the Hull moving average, a weighted average over round(sqrt(period))
// of 2 x WMA(period / 2) - WMA(period).
#pragma once

#include "tavelo/blocks/hma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Holds a single HmaState on which update and batch both work through the shared hma functions;
// readiness, warm-up and period are read from that state too, not tracked separately here.
class Hma {
public:
    static Result<Hma> create(std::uint64_t period);

    OptDouble update(double x) { return hma_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { hma_batch_exact(s_, x, out); }
    void batch_fast(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "HMA"; }
    bool is_ready() const { return s_.ready(); }
    std::uint64_t warmup_period() const { return s_.warmup(); }

    std::uint64_t period() const { return s_.period; }
    const HmaState& state() const { return s_; }
    // The reference exposes the filter's own state, not a copy, so writes through it alter later
    // outputs.
    HmaState& state() { return s_; }

private:
    explicit Hma(std::uint64_t n) : s_(n) {}
    HmaState s_;
};

}  // namespace tavelo
