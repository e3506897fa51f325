// UltimateOscillator: summed buying pressure over summed true range in three
// windows, weighted 4 (short), 2 (mid) and 1 (long), on a 0 to 100 scale. Buying
// pressure is the close minus the true low; the true range is the true high minus
// the true low (both true extremes include the previous close).
#pragma once

#include <optional>
#include <span>
#include <tuple>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct UltimatePair {
    double bp = 0.0;  // buying pressure
    double tr = 0.0;  // true range
};

// The running sums of one window. They are only added to and subtracted from;
// the guard makes each exactly 0.0 while its window holds no non-zero term and
// rebuilds it once an overflowing or dwarfing term has left.
struct UltimateSums {
    GuardedSum bp;
    GuardedSum tr;
};

struct UltimateOscillatorState {
    OptDouble prev_close;  // the previous candle's close
    OptDouble last_value;  // the last value answered
    FixedRing<UltimatePair> pairs;     // the last `longest` pairs between calls
    std::uint64_t short_period;        // weight 4
    std::uint64_t mid_period;          // weight 2
    std::uint64_t long_period;         // weight 1
    std::uint64_t longest;             // the greatest of the three
    UltimateSums short_sums;
    UltimateSums mid_sums;
    UltimateSums long_sums;
    std::uint64_t count = 0;  // pairs taken since build or reset

    UltimateOscillatorState(std::uint64_t s, std::uint64_t m, std::uint64_t l, std::uint64_t most)
        : pairs(most + 1), short_period(s), mid_period(m), long_period(l), longest(most) {}
};

OptDouble ultimate_oscillator_update(UltimateOscillatorState& s, const Candle& c);

class UltimateOscillator {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<UltimateOscillator> create(std::uint64_t short_period, std::uint64_t mid_period,
                                             std::uint64_t long_period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) { return ultimate_oscillator_update(s_, c); }
    // The first bad bar ends the call with InvalidCandle after the bars before it
    // were fed and written.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "UltimateOscillator"; }
    bool is_ready() const { return s_.last_value.has_value(); }
    std::uint64_t warmup_period() const { return s_.longest + 1; }

    OptDouble value() const { return s_.last_value; }
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> periods() const {
        return {s_.short_period, s_.mid_period, s_.long_period};
    }
    std::uint64_t short_period() const { return s_.short_period; }
    std::uint64_t mid_period() const { return s_.mid_period; }
    std::uint64_t long_period() const { return s_.long_period; }

private:
    UltimateOscillator(std::uint64_t s, std::uint64_t m, std::uint64_t l, std::uint64_t most)
        : s_(s, m, l, most) {}
    UltimateOscillatorState s_;
};

}  // namespace tavelo
