// CCI, the commodity channel index: how far the latest typical price lies from
// its simple average over `period` candles, in units of 0.015 times the mean
// absolute deviation (computed exactly over the window at every value).
// StochasticCCI places each CCI value inside the range of the last `period` CCI
// values, 0 to 100.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/sum3_flat.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct CciState {
    FixedRing<double> window;  // the last `period` typical prices, oldest first
    std::uint64_t period;      // n, 1..MAX_PERIOD
    double scale = 0.015;
    // Running sum of `window`, re-summed exactly at every lap of the window; the
    // guard also makes it exactly 0.0 while only zero prices are held, and
    // rebuilds it at once when an overflowing price has left, or one that
    // dwarfed the prices held (its rounding would show in the mean).
    GuardedSum sum;
    std::uint64_t since_resum = 0;  // updates since build, reset or the last re-sum
    // The typical prices equal to the newest one at the end of the stream: once
    // they fill the window, the newest price is the window's exact mean.
    EqualRun run;
    // The window's bars: a window flat as its quotes see it (sum3_flat.hpp)
    // is flat however its typical prices rounded.
    Sum3Window bars;

    explicit CciState(std::uint64_t n) : window(n), period(n), bars(n) {}
    void reset() {
        window.clear();
        sum.reset();
        since_resum = 0;
        run.reset();
        bars.reset();
    }
    // A full window flat as its quotes see it whose typical prices are not
    // all equal: it answers the flat index, 0, which the rounded prices would
    // not. (A window of equal typical prices answers from them, as before.)
    bool may_be_flat() const { return bars.may_be_flat() & !run.covers(period); }
    bool flat_as_quoted() const { return may_be_flat() && bars.flat(); }
    // The window's mean, once the window is full: its own value when every
    // price in it is equal (the running sum over n can land a unit in the last
    // place off it, and that residue would be divided by a deviation of its own
    // size), else the running sum over n.
    double mean(double tp) const {
        return run.covers(period) ? tp : sum.sum / static_cast<double>(period);
    }
};

// The CCI of one validated candle; none while the window fills.
OptDouble cci_update(CciState& s, const Candle& c);

struct StochasticCciState {
    CciState cci;                  // the inner index
    FixedRing<double> cci_window;  // the last `period` CCI values, oldest first
    std::uint64_t period;

    explicit StochasticCciState(std::uint64_t n) : cci(n), cci_window(n), period(n) {}
};

OptDouble stochastic_cci_update(StochasticCciState& s, const Candle& c);

class Cci {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<Cci> create(std::uint64_t period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) { return cci_update(s_, c); }
    // The first bad bar ends the call with InvalidCandle after the bars before it
    // were fed and written.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "CCI"; }
    bool is_ready() const { return s_.window.full(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }

private:
    explicit Cci(std::uint64_t n) : s_(n) {}
    CciState s_;
};

class StochasticCci {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<StochasticCci> create(std::uint64_t period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) { return stochastic_cci_update(s_, c); }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        s_.cci.reset();
        s_.cci_window.clear();
    }
    const char* name() const { return "StochasticCCI"; }
    bool is_ready() const { return s_.cci_window.full(); }
    std::uint64_t warmup_period() const { return 2 * s_.period - 1; }

    std::uint64_t period() const { return s_.period; }

private:
    explicit StochasticCci(std::uint64_t n) : s_(n) {}
    StochasticCciState s_;
};

}  // namespace tavelo
