// Candle indicators that answer a state rather than a price: TTM_TREND (+1 when
// the close stands above the simple average of the recent median prices, -1
// otherwise) and TimeBasedStop (the share of the allowed holding time used).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/stops/stop_common.hpp"

namespace tavelo {

class TtmTrend {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<TtmTrend> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        sma_.reset();
        medians_.reset();
    }
    const char* name() const { return "TtmTrend"; }
    bool is_ready() const { return sma_.full(); }
    std::uint64_t warmup_period() const { return sma_.period; }
    std::uint64_t period() const { return sma_.period; }

private:
    explicit TtmTrend(std::uint64_t n) : sma_(n) {}
    SmaState sma_;      // average of the median prices
    EqualRun medians_;  // the latest equal median prices
};

class TimeBasedStop {
public:
    static constexpr const char* LENGTH_MESSAGE = STOPS_HLC_LENGTH_MESSAGE;
    static Result<TimeBasedStop> create(std::uint64_t max_bars);

    // min(bars / max_bars, 1); the candle's prices play no part.
    double update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        started_ = false;
        bars_ = 0;
    }
    const char* name() const { return "TimeBasedStop"; }
    bool is_ready() const { return started_; }
    std::uint64_t warmup_period() const { return 1; }
    std::uint64_t max_bars() const { return max_bars_; }

private:
    explicit TimeBasedStop(std::uint64_t n) : max_bars_(n) {}
    bool started_ = false;
    std::uint64_t max_bars_;
    std::uint64_t bars_ = 0;
};

}  // namespace tavelo
