/*
 * Aligns timestamps to fixed-size buckets and turns a finished bucket into output candles.
 * close_bucket validates the bar first and then, if asked, has fill_gap append flat candles up to
 * the next bucket. Additions and subtractions near the int64 limits clamp instead of wrapping.
 * bucket_start and fill_gap divide by the bucket size and rely on it being positive, which is the
 * condition check_bucket tests.
 */
#include "tavelo/data/buckets.hpp"

#include <limits>

namespace tavelo::data {

namespace {

constexpr std::int64_t I64_MIN = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t I64_MAX = std::numeric_limits<std::int64_t>::max();

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r)) return b > 0 ? I64_MAX : I64_MIN;
    return r;
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t r = 0;
    // Subtracting a positive value can only overflow downwards, so the limits are swapped compared
    // with saturating_add.
    if (__builtin_sub_overflow(a, b, &r)) return b > 0 ? I64_MIN : I64_MAX;
    return r;
}

}  // namespace

DataResult<void> check_bucket(std::int64_t bucket) {
    if (bucket <= 0)
        return data_fail(DataError::timeframe("bucket size must be positive, got " +
                                              std::to_string(bucket)));
    return {};
}

std::int64_t bucket_start(std::int64_t t, std::int64_t bucket) {
    // bucket > 0, so the remainder never overflows; make it non-negative.
    std::int64_t r = t % bucket;
    // The remainder takes the sign of t: for t = -1 and bucket = 60, r goes from -1 to 59 and the
    // start is -60, not 0.
    if (r < 0) r += bucket;
    return saturating_sub(t, r);
}

DataResult<void> fill_gap(const Candle& closed, std::int64_t next, std::int64_t bucket,
                          std::vector<Candle>& out) {
    const std::int64_t c = closed.timestamp;
    const std::int64_t first = saturating_add(c, bucket);
    if (first >= next) return {};
    // Flat candles needed to reach `next`: the difference over the bucket, rounded up.
    const std::int64_t diff = saturating_sub(next, first);
    // With closed at 0, bucket 60 and next 250, first is 60 and diff 190, giving 3 + 1 = 4 candles
    // at 60, 120, 180 and 240.
    const std::int64_t n = diff / bucket + (diff % bucket != 0 ? 1 : 0);
    // Checked before reserve, so a huge gap fails without allocating and leaves out unchanged.
    if (n > GAP_FILL_CAP)
        return data_fail(DataError::malformed(
            "gap-fill between bucket " + std::to_string(c) + " and " + std::to_string(next) +
            " would emit " + std::to_string(n) + " flat candles at step " +
            std::to_string(bucket) + ", exceeding the " + std::to_string(GAP_FILL_CAP) +
            " cap; reject the discontinuity instead of allocating"));
    out.reserve(out.size() + static_cast<std::size_t>(n));
    std::int64_t ts = first;
    const double p = closed.close;
    for (std::int64_t i = 0; i < n; ++i) {
        out.push_back(Candle{p, p, p, p, 0.0, ts});
        ts = saturating_add(ts, bucket);
    }
    return {};
}

DataResult<std::vector<Candle>> close_bucket(const Candle& bar, std::int64_t next,
                                             std::int64_t bucket, bool gap_fill) {
    auto checked = candle_new(bar.open, bar.high, bar.low, bar.close, bar.volume, bar.timestamp);
    if (!checked) return data_fail(DataError::from_core(checked.error()));
    std::vector<Candle> out;
    out.push_back(*checked);
    if (gap_fill) {
        auto filled = fill_gap(*checked, next, bucket, out);
        if (!filled) return data_fail(std::move(filled.error()));
    }
    return out;
}

}  // namespace tavelo::data
