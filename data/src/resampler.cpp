/*
 * Merges candles into larger ones of one timeframe. A single open bar carries over between calls:
 * update starts it, folds candles into it, or closes it and opens the next. Bucket starts must not
 * go backwards, and flush hands out the last bar.
 */
#include "tavelo/data/resampler.hpp"

#include <string>

#include "tavelo/data/buckets.hpp"

namespace tavelo::data {

DataResult<Resampler> Resampler::create(std::int64_t timeframe, bool gap_fill) {
    if (auto ok = check_bucket(timeframe); !ok) return data_fail(std::move(ok.error()));
    return Resampler(timeframe, gap_fill);
}

DataResult<std::vector<Candle>> Resampler::update(const Candle& c) {
    const std::int64_t s = bucket_start(c.timestamp, timeframe_);
    const Candle opened{c.open, c.high, c.low, c.close, c.volume, s};
    if (!bar_) {
        bar_ = opened;
        return std::vector<Candle>{};
    }
    Candle& b = *bar_;
    if (s == b.timestamp) {
        // A 10/12/9/11 bar of volume 5 that takes an 11/13/10/12 candle of volume 3 becomes
        // 10/13/9/12 with volume 8.
        if (c.high > b.high) b.high = c.high;
        if (c.low < b.low) b.low = c.low;
        b.close = c.close;
        b.volume = b.volume + c.volume;
        return std::vector<Candle>{};
    }
    if (s < b.timestamp)
        return data_fail(DataError::malformed("candle timestamp " + std::to_string(c.timestamp) +
                                              " is older than the open bar start " +
                                              std::to_string(b.timestamp)));
    auto closed = close_bucket(b, s, timeframe_, gap_fill_);
    if (!closed) return closed;
    // Replaced only after close_bucket succeeds, so an error leaves the old bar open.
    bar_ = opened;
    return closed;
}

DataResult<std::optional<Candle>> Resampler::flush() {
    if (!bar_) return std::optional<Candle>{};
    const Candle b = *bar_;
    // Cleared before the check, so the bar is gone even if candle_new rejects it.
    bar_.reset();
    auto checked = candle_new(b.open, b.high, b.low, b.close, b.volume, b.timestamp);
    if (!checked) return data_fail(DataError::from_core(checked.error()));
    return std::optional<Candle>{*checked};
}

}  // namespace tavelo::data
