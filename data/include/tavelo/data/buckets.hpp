// Bucket arithmetic and gap filling shared by the tick aggregator and the
// resampler. Timestamps are plain signed integers in the caller's unit; a
// bucket length is in the same unit and above 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tavelo/candle.hpp"
#include "tavelo/data/error.hpp"

namespace tavelo::data {

// The most flat candles that one gap may produce.
inline constexpr std::int64_t GAP_FILL_CAP = 1'000'000;

// "bucket size must be positive, got {}" as a Timeframe error, or nothing
// when the bucket length is usable.
DataResult<void> check_bucket(std::int64_t bucket);

// The start of the bucket holding t: t minus the Euclidean remainder of t by
// the bucket, so the largest multiple of the bucket not above t. Saturates at
// the smallest signed 64-bit value instead of wrapping.
std::int64_t bucket_start(std::int64_t t, std::int64_t bucket);

// The flat candles between the closed candle (its timestamp is its bucket
// start) and the bucket starting at `next`, appended to `out`: open = high =
// low = close = the closed candle's close, volume 0, one per skipped bucket.
// More than GAP_FILL_CAP of them is a Malformed error and appends nothing.
DataResult<void> fill_gap(const Candle& closed, std::int64_t next, std::int64_t bucket,
                          std::vector<Candle>& out);

// The candles handed out when input of the later bucket `next` arrives: the
// bar (its timestamp is its bucket start) after the candle checks, then, with
// gap filling on, the flat candles of the skipped buckets. A bar whose volume
// sum overflowed fails its checks as a Core error.
DataResult<std::vector<Candle>> close_bucket(const Candle& bar, std::int64_t next,
                                             std::int64_t bucket, bool gap_fill);

}  // namespace tavelo::data
