// RSI: Wilder's relative strength index of one float series.
#pragma once

#include "tavelo/blocks/rsi_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Wraps one RsiState: update and batch hand it to the shared RSI functions, and readiness, value
// and period are read back from it.
class Rsi {
public:
    static Result<Rsi> create(std::uint64_t period);

    OptDouble update(double x) { return rsi_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { rsi_batch_exact(s_, x, out); }
    void batch_fast(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "RSI"; }
    bool is_ready() const { return s_.value.has_value(); }
    // The first input has no predecessor to form a change with, so period 14 takes 15 inputs.
    std::uint64_t warmup_period() const { return s_.period + 1; }

    std::uint64_t period() const { return s_.period; }
    OptDouble value() const { return s_.value; }
    const RsiState& state() const { return s_; }
    // Writes through this reference change what value() and is_ready() report.
    RsiState& state() { return s_; }

private:
    explicit Rsi(RsiState s) : s_(std::move(s)) {}
    RsiState s_;
};

}  // namespace tavelo
