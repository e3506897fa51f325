// WMA: the linearly weighted average of the last `period` inputs, weight 1 for
// the oldest up to `period` for the newest.
#pragma once

#include "tavelo/blocks/wma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Wma {
public:
    static Result<Wma> create(std::uint64_t period);

    OptDouble update(double x) { return wma_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { wma_batch_exact(s_, x, out); }
    void batch_fast(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "WMA"; }
    bool is_ready() const { return s_.full(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }
    OptDouble value() const { return s_.value(); }
    const WmaState& state() const { return s_; }
    WmaState& state() { return s_; }

private:
    explicit Wma(std::uint64_t n) : s_(n) {}
    WmaState s_;
};

}  // namespace tavelo
