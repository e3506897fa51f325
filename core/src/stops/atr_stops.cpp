/*
 * Turns closes and an average true range into exit levels, with five types that differ in when the
 * level may move and when it changes side. Each update feeds the candle to atr_ first and returns
 * nothing until that has a value, so the stop starts on the first candle that does. Later candles
 * are judged against the stop, trend or close kept from the one before, so they must arrive in
 * time order.
 */
#include "tavelo/stops/atr_stops.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

// The multiplier is tested first, so its error wins when both arguments are bad. NaN and infinity
// fail as well as zero and negatives.
Result<void> check_atr_stop(double multiplier, std::uint64_t atr_period) {
    if (!(std::isfinite(multiplier) && multiplier > 0.0))
        return fail(CoreError::non_positive_multiplier());
    return check_period(atr_period);
}

// ------------------------------------------------------------ SuperTrend

Result<SuperTrend> SuperTrend::create(std::uint64_t atr_period, double multiplier) {
    if (auto r = check_atr_stop(multiplier, atr_period); !r) return fail(r.error());
    return SuperTrend(atr_period, multiplier);
}

std::optional<std::array<double, 2>> SuperTrend::update(const Candle& c) {
    const OptDouble atr = atr_.update(c);
    if (!atr) return std::nullopt;
    const double mid = safe_midpoint(c.high, c.low);
    const double offset = *atr * multiplier_;
    const double basic_upper = mid + offset;
    const double basic_lower = mid - offset;
    double upper, lower, direction;
    // The first ready candle has no earlier bands to hold against, so it takes the raw ones and
    // starts as an uptrend.
    if (!bands_) {
        upper = basic_upper;
        lower = basic_lower;
        direction = 1.0;
    } else {
        const auto [pu, pl] = *bands_;
        const double pc = last_close_;
        // The upper band may only fall until a close gets above it, and the lower one may only
        // rise until a close gets below it. With pu = 110 and a new value of 112, a previous close
        // of 108 keeps 110, while 111 lets the band move to 112.
        upper = (basic_upper < pu || pc > pu) ? basic_upper : pu;
        lower = (basic_lower > pl || pc < pl) ? basic_lower : pl;
        // Compares with the bands just computed, not the previous ones. A close exactly on the
        // band does not turn the trend.
        if (direction_ < 0.0)
            direction = c.close > upper ? 1.0 : -1.0;
        else
            direction = c.close < lower ? -1.0 : 1.0;
    }
    bands_ = std::pair<double, double>{upper, lower};
    last_close_ = c.close;
    direction_ = direction;
    // An uptrend reports the lower band as its stop, a downtrend the upper one.
    return std::array<double, 2>{direction > 0.0 ? lower : upper, direction};
}

Result<void> SuperTrend::batch(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

// ------------------------------------------------------------ AtrTrailingStop

Result<AtrTrailingStop> AtrTrailingStop::create(std::uint64_t atr_period, double multiplier) {
    if (auto r = check_atr_stop(multiplier, atr_period); !r) return fail(r.error());
    return AtrTrailingStop(atr_period, multiplier);
}

OptDouble AtrTrailingStop::update(const Candle& c) {
    const OptDouble atr = atr_.update(c);
    if (!atr) return std::nullopt;
    const double loss = *atr * multiplier_;
    const double x = c.close;
    double stop;
    if (!stop_) {
        stop = x - loss;
    } else {
        const double ps = *stop_;
        // last_close_ is set together with stop_, so it holds a value whenever this branch runs.
        const double pc = *last_close_;
        // The stop only tightens while two closes in a row are on the same side of it; a crossing
        // starts it afresh. With ps = 100, loss = 5 and a previous close of 103, a close of 104
        // keeps 100, while 98 puts the stop at 103. A close equal to the stop takes the x + loss
        // side.
        if (x > ps)
            stop = pc > ps ? std::max(x - loss, ps) : x - loss;
        else
            stop = (x < ps && pc < ps) ? std::min(x + loss, ps) : x + loss;
    }
    last_close_ = x;
    stop_ = stop;
    return stop;
}

Result<void> AtrTrailingStop::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

// ------------------------------------------------------------ VoltyStop

Result<VoltyStop> VoltyStop::create(std::uint64_t atr_period, double multiplier) {
    if (auto r = check_atr_stop(multiplier, atr_period); !r) return fail(r.error());
    return VoltyStop(atr_period, multiplier);
}

OptDouble VoltyStop::update(const Candle& c) {
    const OptDouble atr = atr_.update(c);
    if (!atr) return std::nullopt;
    const double loss = *atr * multiplier_;
    const double x = c.close;
    double extreme, stop;
    // extreme_ is the best close since the current side began, and the first ready candle opens on
    // the long side.
    if (!extreme_) {
        extreme = x;
        long_ = true;
        stop = x - loss;
    } else if (long_) {
        const double e = *extreme_;
        // Tests the old extreme with the current loss. With e = 110 and loss = 6 the level is 104,
        // so a close of 103 turns short, restarts the extreme at 103 and sets the stop to 109.
        if (e - loss > x) {
            extreme = x;
            long_ = false;
            stop = x + loss;
        } else {
            extreme = std::max(e, x);
            // Only the extreme is held, not the stop, so a growing average range can move the stop
            // away from price.
            stop = extreme - loss;
        }
    } else {
        const double e = *extreme_;
        if (x > loss + e) {
            extreme = x;
            long_ = true;
            stop = x - loss;
        } else {
            extreme = std::min(e, x);
            stop = extreme + loss;
        }
    }
    extreme_ = extreme;
    return stop;
}

Result<void> VoltyStop::batch(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

// ------------------------------------------------------------ YoyoExit

Result<YoyoExit> YoyoExit::create(std::uint64_t atr_period, double multiplier) {
    if (auto r = check_atr_stop(multiplier, atr_period); !r) return fail(r.error());
    return YoyoExit(atr_period, multiplier);
}

OptDouble YoyoExit::update(const Candle& c) {
    const OptDouble atr = atr_.update(c);
    if (!atr) return std::nullopt;
    const double loss = *atr * multiplier_;
    const double x = c.close;
    const double candidate = x - loss;
    double stop;
    if (!stop_) {
        stop = candidate;
    } else if (in_trade_) {
        const double s = *stop_;
        // On an exit the stop keeps its value, and that frozen level becomes the reference for
        // getting back in.
        if (x < s) {
            in_trade_ = false;
            stop = s;
        } else {
            stop = std::max(s, candidate);
        }
    } else {
        const double s = *stop_;
        // Re-entry needs a close more than one loss above the frozen stop, so the new stop does
        // not start below it. With s = 100 and loss = 4, 103 stays out, while 105 re-enters with a
        // stop at 101.
        if (x > loss + s) {
            in_trade_ = true;
            stop = candidate;
        } else {
            stop = s;
        }
    }
    stop_ = stop;
    return stop;
}

Result<void> YoyoExit::batch(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

// ------------------------------------------------------------ AtrRatchet

Result<AtrRatchet> AtrRatchet::create(std::uint64_t atr_period, double start_mult,
                                      double increment) {
    // A positive increment makes the stop move towards price and never away from it while the
    // trend holds.
    if (!(std::isfinite(start_mult) && start_mult > 0.0 && std::isfinite(increment) &&
          increment > 0.0))
        return fail(CoreError::non_positive_multiplier());
    if (auto r = check_period(atr_period); !r) return fail(r.error());
    return AtrRatchet(atr_period, start_mult, increment);
}

std::optional<std::array<double, 2>> AtrRatchet::update(const Candle& c) {
    const OptDouble atr = atr_.update(c);
    if (!atr) return std::nullopt;
    const double a = *atr;
    const double x = c.close;
    // A trend of 0 marks that no stop has been placed yet; after this it is 1 or -1.
    if (trend_ == 0.0) {
        trend_ = 1.0;
        stop_ = x - a * start_mult_;
    } else if (trend_ > 0.0) {
        // The stop advances on each candle whether or not price moves, and before the test, so a
        // still market is stopped out in the end. From 100, with a range of 2 and an increment of
        // 0.1, it goes to 100.2; a close of 100.1 then turns short, and a start_mult_ of 3 puts
        // the new stop at 106.1.
        stop_ = stop_ + increment_ * a;
        if (stop_ > x) {
            trend_ = -1.0;
            stop_ = x + a * start_mult_;
        }
    } else {
        stop_ = stop_ - increment_ * a;
        if (x > stop_) {
            trend_ = 1.0;
            stop_ = x - a * start_mult_;
        }
    }
    last_ = std::array<double, 2>{stop_, trend_};
    return last_;
}

Result<void> AtrRatchet::batch(std::span<const double> high, std::span<const double> low,
                               std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

}  // namespace tavelo
