/*
 * Regroups a stream of candles into bars that close on activity instead of time: a number of
 * candles, a volume, a traded value, a surplus of rising over falling closes, or a run in one
 * direction. Each builder folds candles into forming_ and, when its condition holds, appends a row
 * to the caller's Rows. An update checks its candle and then calls step; a batch hands the same
 * step to a shared column driver, so both follow one closing rule and work on the same state. A
 * bar still forming stays in the object until later candles complete it.
 */
#include "tavelo/bars/candle_bars.hpp"

namespace tavelo {

namespace {

Result<void> check_ohlcv(double o, double h, double l, double c, double v) {
    // candle_check answers with a pointer: null means the candle passed, and a message becomes the
    // text of the error.
    if (const char* m = candle_check(o, h, l, c, v)) return fail(CoreError::invalid_candle(m));
    return {};
}

// The candle checks without the volume ones (a zero volume always passes).
Result<void> check_ohlc(double o, double h, double l, double c) {
    return check_ohlcv(o, h, l, c, 0.0);
}

}  // namespace

// ------------------------------------------------------------------- TickBars

Result<TickBars> TickBars::create(std::uint64_t ticks) {
    if (auto r = check_period(ticks); !r) return fail(r.error());
    return TickBars(ticks);
}

void TickBars::step(double o, double h, double l, double c, double v, Rows& out) {
    // A tick here is one candle passed in, whatever its volume: with ticks_ at 3, the third candle
    // closes the bar.
    forming_.add_and_close(
        o, h, l, c, v, [&](const ActivityBar& a) { return a.bar.count >= ticks_; }, out);
}

Result<void> TickBars::update(double o, double h, double l, double c, double v, Rows& out) {
    // The check comes before step, so a rejected candle changes neither the forming bar nor out.
    if (auto r = check_ohlcv(o, h, l, c, v); !r) return r;
    step(o, h, l, c, v, out);
    return {};
}

Result<void> TickBars::batch(std::span<const double> open, std::span<const double> high,
                             std::span<const double> low, std::span<const double> close,
                             std::span<const double> volume, Rows& out) {
    return ohlcv_rows_batch<WIDTH>(
        [&](double o, double h, double l, double c, double v, Rows& r) { step(o, h, l, c, v, r); },
        open, high, low, close, volume, out);
}

// ----------------------------------------------------------------- VolumeBars

Result<VolumeBars> VolumeBars::create(double volume_per_bar) {
    // The bound matters to the >= test in step: a NaN threshold would make it false for good and
    // no bar would close, while zero would be met by any candle.
    if (auto r = check_positive_amount(volume_per_bar,
                                       "volume_per_bar must be finite and positive");
        !r)
        return fail(r.error());
    return VolumeBars(volume_per_bar);
}

void VolumeBars::step(double o, double h, double l, double c, double v, Rows& out) {
    // The test is >=, not equality, because volume arrives in lumps: at a threshold of 100,
    // volumes of 60 and 70 meet it with 130.
    forming_.add_and_close(
        o, h, l, c, v, [&](const ActivityBar& a) { return a.volume >= threshold_; }, out);
}

Result<void> VolumeBars::update(double o, double h, double l, double c, double v, Rows& out) {
    if (auto r = check_ohlcv(o, h, l, c, v); !r) return r;
    step(o, h, l, c, v, out);
    return {};
}

Result<void> VolumeBars::batch(std::span<const double> open, std::span<const double> high,
                               std::span<const double> low, std::span<const double> close,
                               std::span<const double> volume, Rows& out) {
    return ohlcv_rows_batch<WIDTH>(
        [&](double o, double h, double l, double c, double v, Rows& r) { step(o, h, l, c, v, r); },
        open, high, low, close, volume, out);
}

// ----------------------------------------------------------------- DollarBars

Result<DollarBars> DollarBars::create(double dollar_per_bar) {
    if (auto r = check_positive_amount(dollar_per_bar,
                                       "dollar_per_bar must be finite and positive");
        !r)
        return fail(r.error());
    return DollarBars(dollar_per_bar);
}

void DollarBars::step(double o, double h, double l, double c, double v, Rows& out) {
    // Same shape as VolumeBars, but the total compared is the traded value that the forming bar
    // keeps, so a high-priced candle closes a bar with less volume.
    forming_.add_and_close(
        o, h, l, c, v, [&](const ActivityBar& a) { return a.dollar >= threshold_; }, out);
}

Result<void> DollarBars::update(double o, double h, double l, double c, double v, Rows& out) {
    if (auto r = check_ohlcv(o, h, l, c, v); !r) return r;
    step(o, h, l, c, v, out);
    return {};
}

Result<void> DollarBars::batch(std::span<const double> open, std::span<const double> high,
                               std::span<const double> low, std::span<const double> close,
                               std::span<const double> volume, Rows& out) {
    return ohlcv_rows_batch<WIDTH>(
        [&](double o, double h, double l, double c, double v, Rows& r) { step(o, h, l, c, v, r); },
        open, high, low, close, volume, out);
}

// -------------------------------------------------------------- ImbalanceBars

Result<ImbalanceBars> ImbalanceBars::create(double threshold) {
    // A fractional threshold is accepted although the imbalance moves in whole steps: 2.5 is first
    // met at 3 or -3.
    if (auto r = check_positive_amount(threshold, "threshold must be finite and positive"); !r)
        return fail(r.error());
    return ImbalanceBars(threshold);
}

void ImbalanceBars::step(double o, double h, double l, double c, Rows& out) {
    // A count of zero marks the start of a bar, so this has to be tested before extend takes the
    // candle in.
    if (forming_.count == 0) imbalance_ = 0.0;
    forming_.extend(o, h, l, c);
    // The very first candle has no earlier close to compare with; it shapes the bar's prices but
    // adds nothing to the imbalance.
    if (previous_) {
        if (c > *previous_)
            sign_ = 1;
        else if (c < *previous_)
            sign_ = -1;
        // An unchanged close repeats the last sign, so after 10, closes of 11, 11 and 12 count +3.
        // sign_ is not cleared when a bar closes, and a flat candle opening the next bar still
        // counts in the old direction.
        imbalance_ = imbalance_ + static_cast<double>(sign_);
    }
    previous_ = c;
    // The threshold is positive, so the imbalance cannot be zero in here and the direction column
    // is always 1 or -1.
    if (std::fabs(imbalance_) >= threshold_) {
        out.push({forming_.open, forming_.high, forming_.low, forming_.close, imbalance_,
                  imbalance_ > 0.0 ? 1.0 : -1.0});
        // Zeroing the count is what ends the bar; previous_ stays, so the next candle is still
        // compared with this close.
        forming_.count = 0;
        imbalance_ = 0.0;
    }
}

Result<void> ImbalanceBars::update(double o, double h, double l, double c, Rows& out) {
    if (auto r = check_ohlc(o, h, l, c); !r) return r;
    step(o, h, l, c, out);
    return {};
}

Result<void> ImbalanceBars::batch(std::span<const double> open, std::span<const double> high,
                                  std::span<const double> low, std::span<const double> close,
                                  Rows& out) {
    return ohlc_rows_batch<WIDTH>(
        [&](double o, double h, double l, double c, Rows& r) { step(o, h, l, c, r); }, open,
        high, low, close, out);
}

// -------------------------------------------------------------------- RunBars

Result<RunBars> RunBars::create(std::uint64_t run_length) {
    if (auto r = check_period(run_length); !r) return fail(r.error());
    return RunBars(run_length);
}

void RunBars::step(double o, double h, double l, double c, Rows& out) {
    // Done before the early return below, so the first candle belongs to the bar even though it
    // cannot count towards a run.
    forming_.extend(o, h, l, c);
    if (!previous_) {
        previous_ = c;
        return;
    }
    const std::int8_t d = c > *previous_ ? 1 : (c < *previous_ ? -1 : 0);
    previous_ = c;
    bool changed = false;
    if (d != 0) {
        if (d == run_direction_) {
            ++run_;
        } else {
            // A reversal restarts the run at 1, the reversing candle being its first member, but
            // does not close the bar: the candles of the broken run stay in its open, high and
            // low.
            run_direction_ = d;
            run_ = 1;
        }
        changed = true;
    } else if (run_direction_ != 0) {
        // A flat close lengthens a run already under way: after 10, closes of 11, 11 and 12 make
        // runs of 1, 2 and 3. Before a direction exists it counts for nothing.
        ++run_;
        changed = true;
    }
    if (changed && run_ >= run_length_) {
        out.push({forming_.open, forming_.high, forming_.low, forming_.close,
                  static_cast<double>(run_), static_cast<double>(run_direction_)});
        forming_.count = 0;
        run_ = 0;
        // Clearing the direction too means a flat close right after a finished bar starts no run,
        // unlike in ImbalanceBars, where the sign lives on.
        run_direction_ = 0;
    }
}

Result<void> RunBars::update(double o, double h, double l, double c, Rows& out) {
    if (auto r = check_ohlc(o, h, l, c); !r) return r;
    step(o, h, l, c, out);
    return {};
}

Result<void> RunBars::batch(std::span<const double> open, std::span<const double> high,
                            std::span<const double> low, std::span<const double> close,
                            Rows& out) {
    return ohlc_rows_batch<WIDTH>(
        [&](double o, double h, double l, double c, Rows& r) { step(o, h, l, c, r); }, open,
        high, low, close, out);
}

}  // namespace tavelo
