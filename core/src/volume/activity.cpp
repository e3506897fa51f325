/*
 * Computes four per-bar series from candles: a running line of signed volume, an exponentially
 * smoothed force, the range per unit of volume, and a code that ranks a bar against a window of
 * earlier ones. Each type keeps its state in members, and its batch continues from that state and
 * leaves it ready for the next bar. The hand-written batches offer a chunk to a quick pass, which
 * answers false when it cannot take it, and a second callback then does the work.
 */
#include "tavelo/volume/activity.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/fast/candle_exact.hpp"
#include "tavelo/blocks/bar_quads.hpp"


namespace tavelo {

Result<TradeVolumeIndex> TradeVolumeIndex::create(double min_tick) {
    // Zero is accepted and makes every non-zero change set the direction; NaN and infinities are
    // refused.
    if (!(std::isfinite(min_tick) && min_tick >= 0.0))
        return fail(CoreError::invalid_parameter(MIN_TICK_MESSAGE));
    return TradeVolumeIndex(min_tick);
}

// The minimum tick is a parameter, not state, so it survives.
void TradeVolumeIndex::reset() {
    prev_close_.reset();
    last_.reset();
    direction_ = 0.0;
    line_ = 0.0;
}

// The first close only sets the reference, and its volume is not counted. With a minimum tick of
// 0.5, closes 10, 11, 10.8 and volumes 100, 50 on the last two bars give 100, then 150: the fall
// of 0.2 lies within the band, so the direction stays up.
OptDouble TradeVolumeIndex::step(double c, double v) {
    if (!prev_close_) {
        prev_close_ = c;
        return std::nullopt;
    }
    const double change = c - *prev_close_;
    // Both tests are strict, so a change of exactly the minimum tick keeps the direction. Until a
    // change first exceeds it the direction is 0 and volume adds nothing.
    if (change > min_tick_)
        direction_ = 1.0;
    else if (-min_tick_ > change)
        direction_ = -1.0;
    line_ = v * direction_ + line_;
    // The reference moves even when the change was within the band, so a slow drift of small steps
    // never turns the direction.
    prev_close_ = c;
    last_ = line_;
    return line_;
}

Result<void> TradeVolumeIndex::batch(std::span<const double> close,
                                     std::span<const double> volume, std::span<double> out) {
    return close_volume_batch_of(*this, close, volume, out);
}

Result<ForceIndex> ForceIndex::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return ForceIndex(period);
}

// update's steps; once the average is seeded, a chunk's steps in the steady
// loop of the processor's level, the checks beside them (the columns read
// once; a non-finite force answers none and leaves the average alone, as in
// update).
Result<void> ForceIndex::batch(std::span<const double> close, std::span<const double> volume,
                               std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *c = close.data(), *v = volume.data();
    double* const o = out.data();
    return close_volume_runs_fast(
        close, volume,
        [&](std::size_t i0, std::size_t i1) {
            // The steady loop has no warm-up, so it needs both a previous close and a seeded
            // average to start from.
            if (!ema_.seeded || !prev_close_) return false;
            // The loop advances this copy; the members are written only after ok, so a refused
            // chunk can be redone from the same state.
            double carry[2] = {*prev_close_, ema_.value};
            bool ok = false;
            force_exact_steady(c, v, o, i0, i1, carry, ema_.alpha, ema_.one_minus_alpha, &ok);
            if (!ok) return false;
            prev_close_ = carry[0];
            ema_.value = carry[1];
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            ForceIndex s = *this;
            for (std::size_t i = i0; i < i1; ++i) {
                const OptDouble r = s.step(c[i], v[i]);
                o[i] = r ? *r : MISSING;
            }
            *this = s;
        });
}

OptDouble MarketFacilitationIndex::update(const Candle& c) {
    // A bar without volume leaves the last value and readiness as they were.
    if (c.volume == 0.0) return std::nullopt;
    const double v = (c.high - c.low) / c.volume;
    last_ = v;
    ready_ = true;
    return v;
}

// Each chunk two bars at a time ((h - l) / v, none for a zero volume) with the
// checks beside it (the columns read once); a chunk with a bad bar goes
// through the checks first. Then the last bar with a value sets the state as
// update would.
Result<void> MarketFacilitationIndex::batch(std::span<const double> high,
                                            std::span<const double> low,
                                            std::span<const double> volume,
                                            std::span<double> out) {
    check_batch_lengths(low.size(), high.size());
    check_batch_lengths(volume.size(), high.size());
    check_batch_lengths(high.size(), out.size());
    const double *h = high.data(), *l = low.data(), *v = volume.data();
    double* const o = out.data();
    const auto map = [](auto hi, auto lo, auto vo) {
        using namespace detail;
        // The quotient is computed for zero volumes too, and the pick then discards it.
        return std::pair{lanes_pick(lanes_eq(vo, 0.0), lanes_const(vo, MISSING), (hi - lo) / vo),
                         hlv_bar_passes(hi, lo, vo)};
    };
    // Searches backwards for the last bar with volume; a chunk without one leaves the state alone.
    const auto settle = [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i1; i > i0; --i) {
            if (v[i - 1] != 0.0) {
                last_ = o[i - 1];
                ready_ = true;
                break;
            }
        }
    };
    return hlv_runs_fast(
        high, low, volume,
        [&](std::size_t i0, std::size_t i1) {
            if (!map_bars_at_level(i0, i1, o, map, h, l, v)) return false;
            settle(i0, i1);
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            map_bars(i0, i1, o, map, h, l, v);
            settle(i0, i1);
        });
}

Result<BetterVolume> BetterVolume::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return BetterVolume(period);
}

OptDouble BetterVolume::update(const Candle& c) {
    const double r = c.high - c.low;
    const double v = c.volume;
    // A zero range makes the last quotient infinite or NaN, so the flag keeps it out of the churn
    // comparisons.
    const Entry e{v, v * r, r > 0.0, v / r};
    if (window_.full()) window_.pop_front();
    window_.push_back(e);
    if (!window_.full()) return std::nullopt;
    constexpr double INF = std::numeric_limits<double>::infinity();
    double lowest_volume = INF;
    double highest_climax = -INF;
    // These starting values also decide a window of one entry, which has nothing older: a finite
    // climax then beats minus infinity.
    double highest_churn = -INF;
    // Every entry but the one just appended, oldest first; a NaN never
    // replaces the running value.
    const std::size_t older = window_.size() - 1;
    for (std::size_t i = 0; i < older; ++i) {
        const Entry& k = window_[i];
        if (k.volume < lowest_volume) lowest_volume = k.volume;
        if (k.climax > highest_climax) highest_climax = k.climax;
        if (k.positive && k.churn > highest_churn) highest_churn = k.churn;
    }
    const bool climax = e.climax > highest_climax;
    const bool churn = e.positive && e.churn > highest_churn;
    double code = 0.0;
    // The order sets the priority. Against one older bar of volume 100 and range 2 (climax 200,
    // churn 50), volume 300 with range 3 gives 4, and volume 80 with range 2 gives 1; volume 80
    // with range 1 gives 2, since its churn of 80 is tested before the low volume.
    if (climax && churn)
        code = 4.0;
    else if (climax)
        code = c.close >= c.open ? 3.0 : -3.0;
    else if (churn)
        code = 2.0;
    else if (v < lowest_volume)
        code = 1.0;
    last_ = code;
    return code;
}

Result<void> BetterVolume::batch(std::span<const double> open, std::span<const double> high,
                                 std::span<const double> low, std::span<const double> close,
                                 std::span<const double> volume, std::span<double> out) {
    return ohlcv_batch_of(*this, open, high, low, close, volume, out);
}

}  // namespace tavelo
