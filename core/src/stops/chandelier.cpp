/*
 * Hangs stops a multiple of the average true range below the highest high and above the lowest low
 * of recent candles. Each update feeds the range and both rings before asking whether they are
 * ready, so they warm up together. ChandeKrollStop adds a second stage, which keeps the stops from
 * the first in two more rings and reports their extremes.
 */
#include "tavelo/stops/chandelier.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/stops/atr_stops.hpp"  // check_atr_stop

namespace tavelo {

namespace {

// A full ring drops its oldest value before taking a new one.
void push_evict(FixedRing<double>& r, double x) {
    if (r.full()) r.pop_front();
    r.push_back(x);
}

double highest(const FixedRing<double>& r) {
    // Starting at minus infinity lets any finite value replace it. An empty ring would return the
    // infinity itself, so callers test that the ring is full first.
    double m = -std::numeric_limits<double>::infinity();
    r.for_each([&](double v) {
        if (v > m) m = v;
    });
    return m;
}

double lowest(const FixedRing<double>& r) {
    double m = std::numeric_limits<double>::infinity();
    r.for_each([&](double v) {
        if (v < m) m = v;
    });
    return m;
}

}  // namespace

Result<ChandelierExit> ChandelierExit::create(std::uint64_t period, double multiplier) {
    if (auto r = check_atr_stop(multiplier, period); !r) return fail(r.error());
    return ChandelierExit(period, multiplier);
}

std::optional<std::array<double, 2>> ChandelierExit::update(const Candle& c) {
    const OptDouble atr = atr_.update(c);
    push_evict(highs_, c.high);
    push_evict(lows_, c.low);
    if (!highs_.full() || !atr) return std::nullopt;
    const double loss = *atr * multiplier_;
    // The long stop comes first, then the short one. A highest high of 120, a lowest low of 100
    // and a loss of 6 give 114 and 106, so the two can cross when the range is narrow.
    return std::array<double, 2>{highest(highs_) - loss, lowest(lows_) + loss};
}

Result<void> ChandelierExit::batch(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

Result<ChandeKrollStop> ChandeKrollStop::create(std::uint64_t atr_period, double atr_multiplier,
                                                std::uint64_t stop_period) {
    if (!(std::isfinite(atr_multiplier) && atr_multiplier > 0.0))
        return fail(CoreError::non_positive_multiplier());
    if (auto r = check_period(stop_period); !r) return fail(r.error());
    if (auto r = check_period(atr_period); !r) return fail(r.error());
    return ChandeKrollStop(atr_period, atr_multiplier, stop_period);
}

std::optional<std::array<double, 2>> ChandeKrollStop::update(const Candle& c) {
    const OptDouble atr = atr_.update(c);
    push_evict(highs_, c.high);
    push_evict(lows_, c.low);
    if (!atr || !highs_.full()) return std::nullopt;
    const double loss = *atr * atr_multiplier_;
    // Starts filling only once the first stage is ready, so the second warm-up follows the first.
    push_evict(high_stops_, highest(highs_) - loss);
    push_evict(low_stops_, lowest(lows_) + loss);
    if (!high_stops_.full()) return std::nullopt;
    // The order is the lowest of the low stops, then the highest of the high stops. Low stops of
    // 106, 104 and 107 with high stops of 114, 115 and 112 give 104 and 115.
    return std::array<double, 2>{lowest(low_stops_), highest(high_stops_)};
}

Result<void> ChandeKrollStop::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

}  // namespace tavelo
