// Ichimoku: the conversion and base lines (midpoints of the window extremes),
// the two leading spans and the lagging span, the last three delayed through
// first-in first-out queues of `displacement` values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/stops/stop_common.hpp"

namespace tavelo {

class Ichimoku {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    using Lines = std::tuple<OptDouble, OptDouble, OptDouble,
                             OptDouble, OptDouble>;

    static Result<Ichimoku> create(std::uint64_t tenkan_period, std::uint64_t kijun_period,
                                   std::uint64_t senkou_b_period, std::uint64_t displacement);

    // (tenkan, kijun, senkou_a, senkou_b, chikou), each absent until defined.
    Lines update(const Candle& c);
    // Rows of the five lines, NaN where undefined (n * 5 values).
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "Ichimoku"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t> periods() const {
        return {tenkan_period_, kijun_period_, senkou_b_period_, displacement_};
    }

private:
    Ichimoku(std::uint64_t t, std::uint64_t k, std::uint64_t b, std::uint64_t d)
        : highs_(b), lows_(b), pending_a_(d), pending_b_(d), closes_(d),
          tenkan_period_(t), kijun_period_(k), senkou_b_period_(b), displacement_(d) {}
    // One bar: the body of update, inlined into the batch loop.
    Lines step(double high, double low, double close);
    // Midpoint of the highest high and lowest low of the last `len` bars.
    double window_mid(std::uint64_t len) const;

    FixedRing<double> highs_;
    FixedRing<double> lows_;
    FixedRing<double> pending_a_;  // span A of the last displacement bars, NaN where undefined
    FixedRing<double> pending_b_;
    FixedRing<double> closes_;
    std::uint64_t tenkan_period_, kijun_period_, senkou_b_period_, displacement_;
    bool ready_ = false;
};

}  // namespace tavelo
