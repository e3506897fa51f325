// AnchoredRSI: the RSI formula over the plain sums of all gains and losses
// since an anchor (the first input, or the first after reset or set_anchor).
#pragma once

#include <optional>
#include <span>

#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class AnchoredRsi {
public:
    static Result<AnchoredRsi> create() { return AnchoredRsi(); }

    OptDouble update(double x);
    // Re-anchors at the next finite input.
    void set_anchor() { anchor_pending_ = true; }
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { *this = AnchoredRsi(); }
    const char* name() const { return "AnchoredRSI"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }

    OptDouble value() const { return value_; }

private:
    AnchoredRsi() = default;

    OptDouble prev_;
    OptDouble value_;
    double sum_gain_ = 0.0;
    double sum_loss_ = 0.0;
    bool anchor_pending_ = false;
};

}  // namespace tavelo
