// The awesome oscillator family, on the median price (high + low) / 2:
//   AwesomeOscillator           AO = SMA(median, fast) - SMA(median, slow)
//   AcceleratorOscillator       AC = AO - SMA(AO, signal_period)
//   AwesomeOscillatorHistogram  H  = AO - the AO `sma_period` AO values earlier
// Each takes a candle in update and the high and low columns in batch.
#pragma once

#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct AwesomeOscillatorState {
    SmaState fast_sma;  // SMA of the median over `fast`
    SmaState slow_sma;  // SMA of the median over `slow`
    std::uint64_t fast;  // 1 <= fast < slow
    std::uint64_t slow;  // slow <= MAX_PERIOD

    void reset() {
        fast_sma.reset();
        slow_sma.reset();
    }
};

// The only constructor of the state: PeriodZero for a zero period, InvalidPeriod
// when fast >= slow or slow exceeds MAX_PERIOD.
Result<AwesomeOscillatorState> awesome_oscillator_new(std::uint64_t fast, std::uint64_t slow);

// Both averages take the median m, fast first; AO once both are full.
OptDouble awesome_oscillator_step(AwesomeOscillatorState& s, double m);

class AwesomeOscillator {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";

    static Result<AwesomeOscillator> create(std::uint64_t fast, std::uint64_t slow);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c);
    // Each bar is checked for finite prices and high >= low; the first bad bar
    // ends the call with InvalidCandle after the bars before it were fed and written.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "AwesomeOscillator"; }
    bool is_ready() const { return s_.slow_sma.full(); }
    std::uint64_t warmup_period() const { return s_.slow; }

    std::uint64_t fast() const { return s_.fast; }
    std::uint64_t slow() const { return s_.slow; }

private:
    explicit AwesomeOscillator(AwesomeOscillatorState s) : s_(std::move(s)) {}
    AwesomeOscillatorState s_;
};

class AcceleratorOscillator {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";

    static Result<AcceleratorOscillator> create(std::uint64_t ao_fast, std::uint64_t ao_slow,
                                                std::uint64_t signal_period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset();
    const char* name() const { return "AcceleratorOscillator"; }
    bool is_ready() const { return signal_sma_.full(); }
    std::uint64_t warmup_period() const { return ao_slow_ + signal_period_ - 1; }

    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> params() const {
        return {ao_fast_, ao_slow_, signal_period_};
    }
    std::uint64_t ao_fast() const { return ao_fast_; }
    std::uint64_t ao_slow() const { return ao_slow_; }
    std::uint64_t signal_period() const { return signal_period_; }

private:
    AcceleratorOscillator(AwesomeOscillatorState ao, std::uint64_t signal_period)
        : ao_(std::move(ao)),
          signal_sma_(signal_period),
          ao_fast_(ao_.fast),
          ao_slow_(ao_.slow),
          signal_period_(signal_period) {}

    AwesomeOscillatorState ao_;
    SmaState signal_sma_;  // SMA of AO over `signal_period`
    std::uint64_t ao_fast_;
    std::uint64_t ao_slow_;
    std::uint64_t signal_period_;
};

class AwesomeOscillatorHistogram {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";

    static Result<AwesomeOscillatorHistogram> create(std::uint64_t fast, std::uint64_t slow,
                                                     std::uint64_t sma_period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset();
    const char* name() const { return "AwesomeOscillatorHistogram"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return slow_ + sma_period_; }

    std::uint64_t fast() const { return fast_; }
    std::uint64_t slow() const { return slow_; }
    std::uint64_t sma_period() const { return sma_period_; }

private:
    AwesomeOscillatorHistogram(AwesomeOscillatorState ao, std::uint64_t sma_period)
        : history_(sma_period + 1),
          ao_(std::move(ao)),
          fast_(ao_.fast),
          slow_(ao_.slow),
          sma_period_(sma_period) {}

    // The AO step's answer through the histogram.
    OptDouble step(double m);

    FixedRing<double> history_;  // the last `sma_period` AO values between calls
    AwesomeOscillatorState ao_;
    std::uint64_t fast_;
    std::uint64_t slow_;
    std::uint64_t sma_period_;  // how many AO values back H looks; not an averaging length
    bool ready_ = false;        // a value has been answered
};

}  // namespace tavelo
