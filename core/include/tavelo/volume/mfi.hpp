// MFI, the money flow index: over the last `period` changes of the typical
// price, the money that flowed in rising bars against the money that flowed in
// falling bars, from 0 to 100. A bar rises or falls as its h + l + c does
// against the bar before's, as their quotes order them (sum3_order: within the
// band of the two bars' prices they tie); the flow is the rounded typical
// price times the volume.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/resummed_window.hpp"
#include "tavelo/blocks/sum_order.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/volume/accumulation.hpp"

namespace tavelo {

class Mfi {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static Result<Mfi> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() {
        prev_.reset();
        flows_.clear();
    }
    const char* name() const { return "MFI"; }
    bool is_ready() const { return flows_.full(); }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }

private:
    explicit Mfi(std::uint64_t n) : flows_(n), period_(n) {}
    // One change's flows through the window: update's step after the typical
    // price, shared by batch for the bars it does not take the short step on.
    OptDouble step(double positive, double negative);
    // The last bar's high, low and close: the next typical price's direction
    // is decided against them (sum3_order).
    std::optional<Sum3Key> prev_;
    ResummedWindow<2> flows_;  // (positive flow, negative flow) of each change
    std::uint64_t period_;
};

}  // namespace tavelo
