#include "tavelo/stops/trend_state.hpp"

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

Result<TtmTrend> TtmTrend::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return TtmTrend(period);
}

OptDouble TtmTrend::update(const Candle& c) {
    const double m = safe_midpoint(c.high, c.low);
    const OptDouble avg = sma_update(sma_, m);
    medians_.push(m);
    if (!avg) return std::nullopt;
    // A window of equal medians averages to that median exactly; the running
    // sum may land an ulp off it, and a close at the median would then be
    // ranked above or below it by rounding.
    const double s = medians_.covers(sma_.period) ? m : *avg;
    return c.close > s ? 1.0 : -1.0;
}

Result<void> TtmTrend::batch(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

Result<TimeBasedStop> TimeBasedStop::create(std::uint64_t max_bars) {
    if (auto r = check_period(max_bars); !r) return fail(r.error());
    return TimeBasedStop(max_bars);
}

double TimeBasedStop::update(const Candle&) {
    // Past max_bars the answer is 1 for good: the count stops there, so it can
    // never wrap however long the run.
    if (bars_ < max_bars_) bars_ += 1;
    started_ = true;
    const double share = static_cast<double>(bars_) / static_cast<double>(max_bars_);
    return share < 1.0 ? share : 1.0;
}

Result<void> TimeBasedStop::batch(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) -> OptDouble { return update(c); }, high,
                     low, close, out);
}

}  // namespace tavelo
