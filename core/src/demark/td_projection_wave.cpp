/*
 * Derives three readings from price bars: a projected range, a wave count driven by alternating
 * swings, and a pair of moving averages of the bar's midpoint. The projection depends on the
 * current bar alone, while the other two carry history and need bars in time order. The wave count
 * answers late, because a swing is judged only after later bars have arrived.
 */
#include "tavelo/demark/td_projection_wave.hpp"

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

// ---- TDRangeProjection

std::array<double, 2> TdRangeProjection::update(const Candle& c) {
    const double o = c.open, h = c.high, l = c.low, cl = c.close;
    double x;
    // The close's side of the open decides which price counts twice: the low after a fall, the
    // high after a rise, the close when they are equal.
    if (cl < o) {
        x = cl + ((l + l) + h);
    } else if (cl > o) {
        x = cl + ((h + h) + l);
    } else {
        x = (cl + cl) + (h + l);
    }
    const double m = x * 0.5;
    ready_ = true;
    // The first value is the projected high, the second the projected low, and they lie exactly
    // one bar range apart before rounding. Open 10, high 14, low 8, close 12 gives x = 12 + 28 + 8
    // = 48 and m = 24, hence 16 and 10.
    return {m - l, m - h};
}

Result<void> TdRangeProjection::batch(std::span<const double> open, std::span<const double> high,
                                      std::span<const double> low, std::span<const double> close,
                                      std::span<double> out) {
    check_batch_lengths(2 * close.size(), out.size());
    const double *op = open.data(), *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return ohlc_runs_fast(open, high, low, close, no_fast_road,
                          [&](std::size_t i0, std::size_t i1) {
                              for (std::size_t i = i0; i < i1; ++i) {
                                  // The volume and the last field are filled with zeros because
                                  // update reads only the four prices.
                                  const std::array<double, 2> r =
                                      update(Candle{op[i], h[i], l[i], c[i], 0.0, 0});
                                  o[2 * i] = r[0];
                                  o[2 * i + 1] = r[1];
                              }
                          });
}

// ---- TDDWave

Result<TdDWave> TdDWave::create(std::uint64_t strength) {
    if (auto ok = check_period(strength); !ok) return fail(ok.error());
    return TdDWave(strength);
}

OptDouble TdDWave::update(const Candle& c) {
    if (bars_.full()) bars_.pop_front();
    bars_.push_back(Span{c.high, c.low});
    if (bars_.full()) {
        // The candidate sits strength_ places after the oldest bar, so a swing is recognised only
        // once the bars behind it in the window are in.
        const std::size_t mid = static_cast<std::size_t>(strength_);
        const std::size_t n = bars_.size();
        const Span cand = bars_[mid];
        // The comparison is strict against every other bar, so an equal high anywhere in the
        // window rules the swing out. The low is tested the same way.
        bool swing_high = true;
        for (std::size_t i = 0; i < n && swing_high; ++i)
            if (i != mid && !(cand.high > bars_[i].high)) swing_high = false;
        bool swing_low = true;
        for (std::size_t i = 0; i < n && swing_low; ++i)
            if (i != mid && !(cand.low < bars_[i].low)) swing_low = false;
        // A bar that is both the highest and the lowest gives no direction and is ignored, as is
        // one that is neither.
        if (swing_high != swing_low) {
            const Leg leg = swing_high ? Leg::Up : Leg::Down;
            // Only a change of direction advances the count: swings up, up, down give 1, 1, 2. The
            // first swing of either kind starts wave 1, since leg_ is then None.
            if (leg_ != leg) {
                // Runs from 1 to 8 and then back to 1, as 8 % 8 + 1 = 1. Zero is left to mean that
                // no swing has been seen.
                wave_ = (wave_ % 8) + 1;
                leg_ = leg;
            }
        }
    }
    // The current wave is repeated on every bar between swings, not just where it changes.
    if (wave_ == 0) return std::nullopt;
    return static_cast<double>(wave_);
}

Result<void> TdDWave::batch(std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

void TdDWave::reset() {
    bars_.clear();
    wave_ = 0;
    // Must be cleared along with wave_; a leftover direction would make the next swing of that
    // kind go uncounted.
    leg_ = Leg::None;
}

// ---- TDMovingAverage

Result<TdMovingAverage> TdMovingAverage::create(std::uint64_t period_st1,
                                                std::uint64_t period_st2) {
    if (period_st1 == 0 || period_st2 == 0) return fail(CoreError::period_zero());
    // Equal periods are refused too. Zero is tested first, so it gets its own error even when the
    // order is also wrong.
    if (period_st1 >= period_st2)
        return fail(CoreError::invalid_period(
            "TD moving average ST1 period must be strictly less than ST2"));
    if (period_st1 > MAX_PERIOD || period_st2 > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return TdMovingAverage(period_st1, period_st2);
}

std::optional<std::array<double, 2>> TdMovingAverage::step(double high, double low) {
    const double median = safe_midpoint(high, low);
    // Both averages take the median before either result is tested. Returning early on st1 would
    // leave st2_ without those bars.
    const OptDouble st1 = sma_update(st1_, median);
    const OptDouble st2 = sma_update(st2_, median);
    if (!st1 || !st2) return std::nullopt;
    last_pair_ = std::array<double, 2>{*st1, *st2};
    return last_pair_;
}

Result<void> TdMovingAverage::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<double> out) {
    // Each bar enters as the candle (low, high, low, low): its candle checks are
    // exactly the finite prices and high >= low.
    const std::size_t n = high.size();
    check_batch_lengths(low.size(), n);
    return candle_rows_batch<2>(
        n, [&](std::size_t i) { return Candle{low[i], high[i], low[i], low[i], 0.0, 0}; },
        [&](const Candle& c) { return update(c); }, out);
}

void TdMovingAverage::reset() {
    st1_.reset();
    st2_.reset();
    last_pair_.reset();
}

}  // namespace tavelo
