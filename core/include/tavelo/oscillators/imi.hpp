// IMI: the intraday momentum index, an RSI built from candle bodies. Each bar's
// close - open counts as a gain (white body) or a loss (black body); the value is
// the share of the gains in the total of the last `period` bars, 0 to 100.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct ImiPair {
    double gain = 0.0;
    double loss = 0.0;
};

struct ImiState {
    FixedRing<ImiPair> window;  // the last `period` (gain, loss) pairs, oldest first
    std::uint64_t period;       // n, 1..MAX_PERIOD
    // Running sums of the gains and losses held. They are only ever added to and
    // subtracted from; the guard makes a sum exactly 0.0 while its window holds no
    // non-zero term (instead of a residue of cancelled additions) and rebuilds it
    // once an overflowing body, or one that dwarfed the others, has left.
    GuardedSum sum_gain;
    GuardedSum sum_loss;

    explicit ImiState(std::uint64_t n) : window(n), period(n) {}
};

// One bar's open and close through the index; none until `period` bars are held.
OptDouble imi_update(ImiState& s, double open, double close);

class Imi {
public:
    static constexpr const char* LENGTH_MESSAGE = "open, high, low, close must be equal length";

    static Result<Imi> create(std::uint64_t period);

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) { return imi_update(s_, c.open, c.close); }
    // Each bar gets the open/high/low/close checks of a candle; the first bad bar
    // ends the call with InvalidCandle after the bars before it were fed and written.
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out);
    void reset();
    const char* name() const { return "IMI"; }
    bool is_ready() const { return s_.window.full(); }
    std::uint64_t warmup_period() const { return s_.period; }

    std::uint64_t period() const { return s_.period; }

private:
    explicit Imi(std::uint64_t n) : s_(n) {}
    ImiState s_;
};

}  // namespace tavelo
