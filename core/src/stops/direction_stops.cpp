/*
 * Follows the close with a stop that returns {level, direction}, the direction being 1 or -1,
 * while a trend_ of 0 marks a line not yet started. One stop keeps a percentage away from the best
 * close of the trend, the other uses a smoothed average of the closes as its level. In both,
 * extreme_ moves only with the trend and restarts when the direction turns. Neither update reads
 * the high or low of the candle.
 */
#include "tavelo/stops/direction_stops.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<Nrtr> Nrtr::create(double pct) {
    // Staying below 100 keeps the factor 1 - p above zero.
    if (!(std::isfinite(pct) && pct > 0.0 && pct < 100.0))
        return fail(CoreError::invalid_parameter("NRTR percentage must be in (0, 100)"));
    return Nrtr(pct);
}

std::optional<std::array<double, 2>> Nrtr::update(const Candle& candle) {
    const double c = candle.close;
    const double p = pct_ / 100.0;
    double value;
    if (trend_ == 0.0) {
        trend_ = 1.0;
        extreme_ = c;
        value = (1.0 - p) * c;
    } else if (trend_ > 0.0) {
        extreme_ = std::max(extreme_, c);
        value = (1.0 - p) * extreme_;
        // With 10 percent, closes 100 and 120 give levels 90 and 108. A close of 107 is then below
        // 108, so the trend turns down and the level becomes 107 * 1.1 = 117.7. A close equal to
        // the level does not turn it.
        if (value > c) {
            trend_ = -1.0;
            // The extreme starts again from this close; the peak of the old trend must not feed
            // the falling side's minimum.
            extreme_ = c;
            value = (1.0 + p) * c;
        }
    } else {
        extreme_ = std::min(extreme_, c);
        value = (1.0 + p) * extreme_;
        if (c > value) {
            trend_ = 1.0;
            extreme_ = c;
            value = (1.0 - p) * c;
        }
    }
    last_ = std::array<double, 2>{value, trend_};
    return last_;
}

Result<void> Nrtr::batch(std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

Result<ModifiedMaStop> ModifiedMaStop::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return ModifiedMaStop(period);
}

std::optional<std::array<double, 2>> ModifiedMaStop::update(const Candle& candle) {
    const double c = candle.close;
    // The average of equal closes is that close, and an average at the close
    // stays there: the sum and the step would only add rounding, which the
    // comparisons with the close below would turn into a direction.
    OptDouble avg;
    if (!average_.value) {
        seed_run_.push(c);
        avg = smma_update(average_, c);
        // The exact close goes into the stored average as well as the result, so the next bar's
        // smoothing starts from it too.
        if (avg && seed_run_.covers(period_)) avg = average_.value = c;
    } else if (*average_.value == c) {
        avg = average_.value;
    } else {
        avg = smma_update(average_, c);
    }
    // While the average is still seeding, trend_ stays 0, so the first available average picks the
    // direction below.
    if (!avg) return std::nullopt;
    const double a = *avg;
    double value;
    if (trend_ == 0.0) {
        trend_ = a <= c ? 1.0 : -1.0;
        extreme_ = a;
        value = a;
    } else if (trend_ > 0.0) {
        extreme_ = std::max(extreme_, a);
        // The best average so far is tested, not the latest one. With a held level of 11.5, a new
        // average of 11 and a close of 10.5, the trend turns down and the level restarts at 11.
        if (extreme_ > c) {
            trend_ = -1.0;
            extreme_ = a;
            value = a;
        } else {
            value = extreme_;
        }
    } else {
        extreme_ = std::min(extreme_, a);
        if (c > extreme_) {
            trend_ = 1.0;
            extreme_ = a;
            value = a;
        } else {
            value = extreme_;
        }
    }
    last_ = std::array<double, 2>{value, trend_};
    return last_;
}

Result<void> ModifiedMaStop::batch(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

}  // namespace tavelo
