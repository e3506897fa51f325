/*
 * Builds candles from single ticks, with tick_new as the check on raw values. The aggregator keeps
 * one open bar; push extends it while ticks fall in its bucket, and the first tick of a later
 * bucket closes it. Closed candles are returned by that same push call.
 */
#include "tavelo/data/tick_aggregator.hpp"

#include <cmath>
#include <string>

#include "tavelo/data/buckets.hpp"

namespace tavelo::data {

Result<Tick> tick_new(double price, double size, std::int64_t timestamp) {
    // Comes before the sign check because NaN < 0.0 is false, so a NaN size would pass there. A
    // size of zero is accepted.
    if (!std::isfinite(price) || !std::isfinite(size)) return fail(CoreError::non_finite_input());
    if (size < 0.0) return fail(CoreError::invalid_tick(TICK_SIZE_NEGATIVE));
    return Tick{price, size, timestamp};
}

DataResult<TickAggregator> TickAggregator::create(std::int64_t bucket, bool gap_fill) {
    if (auto ok = check_bucket(bucket); !ok) return data_fail(std::move(ok.error()));
    return TickAggregator(bucket, gap_fill);
}

void TickAggregator::open_bar(std::int64_t start, const Tick& t) {
    bar_ = OpenBar{start, t.timestamp, t.price, t.price, t.price, t.price, t.size};
}

DataResult<std::vector<Candle>> TickAggregator::push(const Tick& t) {
    const std::int64_t s = bucket_start(t.timestamp, bucket_);
    if (!bar_) {
        open_bar(s, t);
        return std::vector<Candle>{};
    }
    OpenBar& b = *bar_;
    if (s < b.start)
        return data_fail(DataError::malformed("tick timestamp " + std::to_string(t.timestamp) +
                                              " is older than the open bar start " +
                                              std::to_string(b.start)));
    if (s == b.start) {
        // The close is the price of the last tick pushed, so time must not run backwards inside a
        // bucket; equal timestamps are accepted.
        if (t.timestamp < b.last_tick)
            return data_fail(DataError::malformed(
                "tick timestamp " + std::to_string(t.timestamp) + " predates the last tick " +
                std::to_string(b.last_tick) + " in the same bucket"));
        if (t.price > b.high) b.high = t.price;
        if (t.price < b.low) b.low = t.price;
        b.close = t.price;
        b.volume = t.size + b.volume;
        b.last_tick = t.timestamp;
        return std::vector<Candle>{};
    }
    auto closed = close_bucket(Candle{b.open, b.high, b.low, b.close, b.volume, b.start}, s,
                               bucket_, gap_fill_);
    if (!closed) return closed;
    // Reached only when the close succeeded; on an error the old bar stays open.
    open_bar(s, t);
    return closed;
}

}  // namespace tavelo::data
