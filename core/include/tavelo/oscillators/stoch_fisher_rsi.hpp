// StochRSI and FisherRSI: two post-processings of one Wilder RSI line.
#pragma once

#include <utility>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/rsi_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// StochRSI: where the latest RSI stands within the range of the last
// `stoch_period` RSI values, on a 0 to 100 scale.
class StochRsi {
public:
    static Result<StochRsi> create(std::uint64_t rsi_period, std::uint64_t stoch_period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset();
    const char* name() const { return "StochRSI"; }
    bool is_ready() const { return value_.has_value(); }
    std::uint64_t warmup_period() const { return rsi_period_ + stoch_period_; }

    OptDouble value() const { return value_; }
    std::pair<std::uint64_t, std::uint64_t> periods() const { return {rsi_period_, stoch_period_}; }
    std::uint64_t rsi_period() const { return rsi_period_; }
    std::uint64_t stoch_period() const { return stoch_period_; }

private:
    StochRsi(RsiState rsi, std::uint64_t rsi_period, std::uint64_t stoch_period)
        : rsi_(std::move(rsi)),
          rsi_window_(stoch_period),
          rsi_period_(rsi_period),
          stoch_period_(stoch_period) {}

    // Whether the full window of RSI values, r the newest, holds one value in
    // exact arithmetic, so that it answers 50 rather than place the rounding
    // jitter of the two decaying averages within its own range: the run of
    // equal prices covers the window (flat_run() prices). From a run's first
    // price on, every change is 0 and both averages decay by one factor, which
    // keeps their ratio; a period of 1 forgets them at once and settles on 50
    // from the run's second price. An RSI that overflowed is left to the scans.
    std::uint64_t flat_run() const { return stoch_period_ + (rsi_period_ == 1 ? 1 : 0); }
    static bool flat_window(const EqualRun& run, std::uint64_t flat_run, double r) {
        return run.covers(flat_run) && finite(r);
    }

    RsiState rsi_;
    OptDouble value_;
    FixedRing<double> rsi_window_;  // latest RSI values, oldest first
    std::uint64_t rsi_period_;
    std::uint64_t stoch_period_;
    EqualRun run_;  // the prices equal to the newest one at the end of the stream
};

// FisherRSI: the RSI mapped through the Fisher transform, within +-3.8002011672502.
class FisherRsi {
public:
    static Result<FisherRsi> create(std::uint64_t period);

    OptDouble update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void batch_fast(std::span<const double> x, std::span<double> out) { batch(x, out); }
    void reset() { rsi_.reset(); }
    const char* name() const { return "FisherRSI"; }
    bool is_ready() const { return rsi_.value.has_value(); }
    std::uint64_t warmup_period() const { return period_ + 1; }

    std::uint64_t period() const { return period_; }

private:
    FisherRsi(RsiState rsi, std::uint64_t period) : rsi_(std::move(rsi)), period_(period) {}

    RsiState rsi_;
    std::uint64_t period_;
};

}  // namespace tavelo
