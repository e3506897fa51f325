// FRAMA: an exponential-style average whose factor comes from the fractal
// dimension of the last `period` inputs (ranges of the window and its halves).
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class Frama {
public:
    static Result<Frama> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() {
        value_.reset();
        window_.clear();
    }
    const char* name() const { return "FRAMA"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    explicit Frama(std::uint64_t period) : window_(period), period_(period), half_(period / 2) {}

    OptDouble value_;
    FixedRing<double> window_;  // the last `period` finite inputs
    std::uint64_t period_;      // even, at least 2
    std::uint64_t half_;
};

}  // namespace tavelo
