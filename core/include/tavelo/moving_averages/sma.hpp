// SMA: the arithmetic mean of the last `period` inputs.
#pragma once

#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Keeps one SmaState and hands it to the block functions, so update and batch work on the same
// window rather than on separate copies. The constructor is private, so outside code starts from
// create and must look at its Result before using the average.
class Sma {
public:
    static Result<Sma> create(std::uint64_t period);

    OptDouble update(double x) { return sma_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { sma_batch_exact(s_, x, out); }
    void batch_fast(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "SMA"; }
    bool is_ready() const { return s_.full(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    OptDouble value() const { return s_.value(); }
    const SmaState& state() const { return s_; }
    // Writable: a change made here shows at once in value(), is_ready() and the next update, which
    // all use s_.
    SmaState& state() { return s_; }

private:
    explicit Sma(std::uint64_t n) : s_(n) {}
    SmaState s_;
};

}  // namespace tavelo
