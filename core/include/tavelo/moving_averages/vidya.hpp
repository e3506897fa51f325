// VIDYA: an exponential average whose factor is scaled by the absolute Chande
// momentum of the input, fast in one-sided moves and still in balanced ones.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/cmo_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Vidya {
public:
    static Result<Vidya> create(std::uint64_t period, std::uint64_t cmo_period);

    OptDouble update(double x);
    // The step of update with the momentum state and the average in locals.
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        momentum_.reset();
        value_.reset();
    }
    const char* name() const { return "VIDYA"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return cmo_period_ + 1; }

    std::uint64_t period() const { return period_; }
    std::uint64_t cmo_period() const { return cmo_period_; }

private:
    Vidya(std::uint64_t period, std::uint64_t cmo_period, double alpha)
        : momentum_(cmo_period), period_(period), cmo_period_(cmo_period), alpha_(alpha) {}

    CmoState momentum_;
    OptDouble value_;
    std::uint64_t period_;
    std::uint64_t cmo_period_;
    double alpha_;  // 2 / (period + 1)
};

}  // namespace tavelo
