// Studies measured from the true high and true low: TwiggsMoneyFlow (Wilder-
// smoothed money flow over Wilder-smoothed volume) and AdOscillator (Williams'
// accumulation/distribution line minus its 13-bar simple average; no volume).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/volume/accumulation.hpp"

namespace tavelo {

// The true high and low reach back to the previous close, so the first bar can only supply
// prev_close_. The `period` bars after it fill the averages, and the warmup is therefore one bar
// longer than the period: 22 bars for a period of 21.
class TwiggsMoneyFlow {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static Result<TwiggsMoneyFlow> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    // Rebuilding from period_ alone returns each field to its initializer, the seeds and
    // seed_count_ included.
    void reset() { *this = TwiggsMoneyFlow(period_); }
    const char* name() const { return "TwiggsMoneyFlow"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }

private:
    explicit TwiggsMoneyFlow(std::uint64_t n) : period_(n) {}
    OptDouble prev_close_;
    OptDouble money_flow_;  // present exactly when volume_ is
    OptDouble volume_;
    OptDouble last_;
    std::uint64_t period_;
    double money_flow_seed_ = 0.0;
    double volume_seed_ = 0.0;
    std::uint64_t seed_count_ = 0;
};

class AdOscillator {
public:
    static constexpr const char* LENGTH_MESSAGE = HLC_LENGTH_MESSAGE;
    static constexpr std::uint64_t AVERAGE_PERIOD = 13;
    // There is no period to validate, so this create has no failing path; Result keeps its call
    // the same as for the other studies.
    static Result<AdOscillator> create() { return AdOscillator(); }

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    // All three go together: average_ averages values of line_, so a restarted line set against an
    // old average would mix two accumulations.
    void reset() {
        line_.reset();
        last_.reset();
        average_.reset();
    }
    const char* name() const { return "WilliamsAdOscillator"; }
    bool is_ready() const { return last_.has_value(); }
    // 14 bars: one to give the line a previous close, then 13 line values to fill the average.
    std::uint64_t warmup_period() const { return AVERAGE_PERIOD + 1; }

private:
    AdOscillator() : average_(AVERAGE_PERIOD) {}
    WadLine line_;
    OptDouble last_;
    SmaState average_;
};

}  // namespace tavelo
