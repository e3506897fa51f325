/*
 * Trails a single price with a stop that moves only in favour of the side held in long_ and
 * changes side when the price goes strictly beyond it. A price that is not finite gives no value
 * and leaves the state untouched. The variants differ in where the level lies: a percentage from
 * the price, a multiple of a step, or one block from an anchor that moves by whole blocks. The
 * first two remember the stop itself, the last only the anchor, from which the stop is worked out.
 */
#include "tavelo/stops/price_stops.hpp"

#include "tavelo/stops/stop_common.hpp"

#include <algorithm>
#include <cmath>

namespace tavelo {

namespace {

// The step and block sizes are later used as divisors, so zero has to be refused here.
Result<void> check_size(double v) {
    if (!(std::isfinite(v) && v > 0.0)) return fail(CoreError::non_positive_multiplier());
    return {};
}

}  // namespace

Result<PercentageTrailingStop> PercentageTrailingStop::create(double percent) {
    if (auto r = check_size(percent); !r) return fail(r.error());
    return PercentageTrailingStop(percent);
}

// The larger or smaller of the stop and a level (neither is ever NaN: the
// price is finite, a level that overflows an infinity) keeps the stop when the
// two are equal; the step stop's takes the level.
OptDouble PercentageTrailingStop::update(double x) {
    if (!finite(x)) return std::nullopt;
    // The absolute value keeps the offset positive for negative prices: at -50 with 10 percent it
    // is 5, and the lower level is -55.
    const double offset = std::fabs(x) * percent_ / 100.0;
    const double below = x - offset;
    const double above = x + offset;
    double stop;
    if (!stop_) {
        stop = below;
    } else if (long_) {
        // On the long side with 10 percent, prices 100 and 110 give stops 90 and 99. A price of 98
        // then changes side and puts the stop at 107.8.
        if (x < *stop_) {
            long_ = false;
            stop = above;
        } else {
            stop = higher_of(*stop_, below);
        }
    } else {
        if (x > *stop_) {
            long_ = true;
            stop = below;
        } else {
            stop = lower_of(*stop_, above);
        }
    }
    stop_ = stop;
    return stop;
}

void PercentageTrailingStop::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

Result<StepTrailingStop> StepTrailingStop::create(double step_size) {
    if (auto r = check_size(step_size); !r) return fail(r.error());
    return StepTrailingStop(step_size);
}

OptDouble StepTrailingStop::update(double x) {
    if (!finite(x)) return std::nullopt;
    const double s = step_size_;
    // Moving a full step away before rounding outward keeps the level at least about one step from
    // the price. With a step of 5 and a price of 103, lower gives 95 and upper gives 110.
    const auto lower = [&] { return std::floor((x - s) / s) * s; };
    const auto upper = [&] { return std::ceil((x + s) / s) * s; };
    double stop;
    if (!stop_) {
        stop = lower();
    } else if (long_) {
        if (x < *stop_) {
            long_ = false;
            stop = upper();
        } else {
            stop = higher_of(lower(), *stop_);
        }
    } else {
        if (x > *stop_) {
            long_ = true;
            stop = lower();
        } else {
            stop = lower_of(upper(), *stop_);
        }
    }
    stop_ = stop;
    return stop;
}

void StepTrailingStop::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

Result<RenkoTrailingStop> RenkoTrailingStop::create(double block_size) {
    if (auto r = check_size(block_size); !r) return fail(r.error());
    return RenkoTrailingStop(block_size);
}

OptDouble RenkoTrailingStop::update(double x) {
    if (!finite(x)) return std::nullopt;
    const double b = block_size_;
    if (!anchor_) {
        // The first price has no stop to cross, so it only sets the anchor, and the side already
        // in long_ decides where the level goes.
        anchor_ = x;
        return long_ ? x - b : x + b;
    }
    double a = *anchor_;
    if (long_) {
        if (x < a - b) {
            long_ = false;
            // After a turn the anchor is the price itself, not a block boundary of the old side.
            // With blocks of 10 and an anchor of 120, a price of 107 is below 110, so the new stop
            // is 117.
            anchor_ = x;
            return x + b;
        }
        // Only whole blocks move the anchor, and the rest counts towards the next one: from 100
        // with blocks of 10, a price of 127 gives k = 2, anchor 120 and stop 110. A price under
        // the anchor gives a negative k and moves nothing.
        const double k = std::floor((x - a) / b);
        if (k >= 1.0) a = a + k * b;
        anchor_ = a;
        return a - b;
    }
    if (x > a + b) {
        long_ = true;
        anchor_ = x;
        return x - b;
    }
    // The mirror case measures the fall: from an anchor of 107, a price of 84 gives k = 2, anchor
    // 87 and stop 97.
    const double k = std::floor((a - x) / b);
    if (k >= 1.0) a = a - k * b;
    anchor_ = a;
    return a + b;
}

void RenkoTrailingStop::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
