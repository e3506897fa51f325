// The Chaikin studies of money-flow volume: ChaikinMoneyFlow (the money flow of
// the last `period` bars over their volume) and ChaikinOscillator (fast minus
// slow exponential average of the accumulation/distribution line).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/volume/accumulation.hpp"

namespace tavelo {

class ChaikinMoneyFlow {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static Result<ChaikinMoneyFlow> create(std::uint64_t period);

    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() {
        terms_.clear();
        for (auto& s : sums_) s.reset();
    }
    const char* name() const { return "CMF"; }
    bool is_ready() const { return terms_.full(); }
    std::uint64_t warmup_period() const { return period_; }

    std::uint64_t period() const { return period_; }

private:
    using Terms = std::array<double, 2>;  // (money-flow volume, volume) of a bar

    explicit ChaikinMoneyFlow(std::uint64_t n) : terms_(n), period_(n) {}
    // One bar's terms through the window and both sums: update's step, shared
    // by batch for the bars it does not take the short step on.
    OptDouble step(double flow, double volume);
    // Term k of the held bars summed oldest first, from -0.0.
    double term_sum(std::size_t k) const;

    FixedRing<Terms> terms_;  // the last `period` bars
    std::uint64_t period_;
    std::array<GuardedSum, 2> sums_;  // of the money-flow volumes and of the volumes
};

// The ChaikinOscillator state, in the order the vectorised batch reads it.
struct ChaikinOscillatorState {
    std::uint64_t fast;
    std::uint64_t slow;
    double adl = 0.0;          // the accumulation/distribution line
    bool adl_started = false;  // a bar has been added to the line
    EmaState fast_ema;
    EmaState slow_ema;

    ChaikinOscillatorState(std::uint64_t f, std::uint64_t s)
        : fast(f), slow(s), fast_ema(f), slow_ema(s) {}
    void reset() {
        adl = 0.0;
        adl_started = false;
        fast_ema.reset();
        slow_ema.reset();
    }
};

OptDouble chaikin_oscillator_update(ChaikinOscillatorState& s, const Candle& c);

// Runs the per-bar step from bar 0 until `count` bars or just before a bar at
// which both averages are already seeded; answers the number of bars used.
std::size_t chaikin_oscillator_batch_steps(ChaikinOscillatorState& s,
                                           std::span<const double> high,
                                           std::span<const double> low,
                                           std::span<const double> close,
                                           std::span<const double> volume,
                                           std::span<double> out, std::size_t count);

// The whole columns on valid bars (the caller validates), bit for bit the run
// of chaikin_oscillator_update.
void chaikin_oscillator_batch_exact(ChaikinOscillatorState& s, std::span<const double> high,
                                    std::span<const double> low, std::span<const double> close,
                                    std::span<const double> volume, std::span<double> out);

class ChaikinOscillator {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static constexpr const char* ORDER_MESSAGE = "Chaikin Oscillator needs fast < slow";
    static Result<ChaikinOscillator> create(std::uint64_t fast, std::uint64_t slow);

    OptDouble update(const Candle& c) { return chaikin_oscillator_update(s_, c); }
    // Checks every bar first: an invalid bar ends the call with its InvalidCandle
    // error and nothing fed.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    // The vectorised kernel on a fresh object, values equal to batch to
    // rounding; the same refusal of an invalid bar as batch.
    Result<void> batch_fast(std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, std::span<const double> volume,
                            std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "ChaikinOscillator"; }
    bool is_ready() const { return s_.fast_ema.seeded && s_.slow_ema.seeded; }
    std::uint64_t warmup_period() const { return s_.slow; }

    std::pair<std::uint64_t, std::uint64_t> periods() const { return {s_.fast, s_.slow}; }
    std::uint64_t fast() const { return s_.fast; }
    std::uint64_t slow() const { return s_.slow; }

private:
    ChaikinOscillator(std::uint64_t f, std::uint64_t s) : s_(f, s) {}
    ChaikinOscillatorState s_;
};

}  // namespace tavelo
