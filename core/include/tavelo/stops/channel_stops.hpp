// Stops from windows of recent highs and lows: DonchianStop answers both sides
// of the channel (lowest low, highest high); HiLoActivator averages the highs
// and the lows and answers the side the close's last breakout chose.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/stops/stop_common.hpp"

namespace tavelo {

class DonchianStop {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HL_LENGTH_MESSAGE;
    static Result<DonchianStop> create(std::uint64_t period);

    // (lowest low, highest high) of the last `period` bars.
    std::optional<std::array<double, 2>> update(const Candle& c) { return step(c.high, c.low); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() {
        highs_.clear();
        lows_.clear();
    }
    const char* name() const { return "DonchianStop"; }
    bool is_ready() const { return highs_.full(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }

private:
    explicit DonchianStop(std::uint64_t n) : highs_(n), lows_(n), period_(n) {}
    std::optional<std::array<double, 2>> step(double high, double low);

    FixedRing<double> highs_;
    FixedRing<double> lows_;
    std::uint64_t period_;
};

class HiLoActivator {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<HiLoActivator> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "HiLoActivator"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return period_ + 1; }
    std::uint64_t period() const { return period_; }

private:
    explicit HiLoActivator(std::uint64_t n) : highs_(n), lows_(n), period_(n) {}

    std::optional<std::pair<double, double>> previous_;  // (average high, average low)
    FixedRing<double> highs_;
    FixedRing<double> lows_;
    std::uint64_t period_;
    GuardedSum high_sum_;
    GuardedSum low_sum_;
    std::uint64_t since_resum_ = 0;  // bars since the sums were last re-summed
    bool up_ = true;
    bool ready_ = false;
};

}  // namespace tavelo
