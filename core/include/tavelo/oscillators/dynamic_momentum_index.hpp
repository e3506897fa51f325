// DynamicMomentumIndex: an RSI whose look-back (5 to 30 changes) shortens when
// the 5-price standard deviation stands above its 10-value average and
// lengthens when it stands below.
#pragma once

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

class DynamicMomentumIndex {
public:
    static Result<DynamicMomentumIndex> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "DynamicMomentumIndex"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return 31; }

    std::uint64_t period() const { return period_; }

    static constexpr std::uint64_t STD_PERIOD = 5;     // prices in the deviation window
    static constexpr std::uint64_t STD_AVERAGE = 10;   // deviations averaged
    static constexpr std::uint64_t MAX_CHANGES = 30;   // changes kept, longest look-back
    static constexpr std::uint64_t MIN_CHANGES = 5;    // shortest look-back

private:
    explicit DynamicMomentumIndex(std::uint64_t period)
        : window_(STD_PERIOD), changes_(MAX_CHANGES), std_sma_(STD_AVERAGE), period_(period) {}

    // The embedded 5-price population standard deviation.
    OptDouble std_dev_;
    FixedRing<double> window_;  // the last 5 prices, oldest first
    RecenteredSums sums_;       // offsets of the window's prices from their reference
    OptDouble prev_;
    OptDouble std_average_;  // the average's last answer
    OptDouble value_;
    FixedRing<double> changes_;  // the last 30 price changes, oldest first
    SmaState std_sma_;           // average of the last 10 standard deviations
    std::uint64_t period_;       // base look-back
};

}  // namespace tavelo
