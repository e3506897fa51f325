// Resampler: candles of a lower timeframe rolled up into a higher one. A
// bucket's candle is handed out when the first candle of a later bucket
// arrives, or on demand by flush.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tavelo/candle.hpp"
#include "tavelo/data/error.hpp"

namespace tavelo::data {

class Resampler {
public:
    // A timeframe of 0 or less is a Timeframe error.
    static DataResult<Resampler> create(std::int64_t timeframe, bool gap_fill);

    // Takes one checked candle; answers the higher-timeframe candles it
    // completed, oldest first. Candles within one bucket are not checked for
    // order. A failure leaves the state as it was.
    DataResult<std::vector<Candle>> update(const Candle& c);

    // The open bar, taken out of the state (gone even when its checks fail),
    // or none when no bar is open.
    DataResult<std::optional<Candle>> flush();

    bool fills_gaps() const { return gap_fill_; }
    std::int64_t timeframe() const { return timeframe_; }

private:
    Resampler(std::int64_t timeframe, bool gap_fill) : timeframe_(timeframe), gap_fill_(gap_fill) {}

    // The open bar's timestamp is its bucket start.
    std::optional<Candle> bar_;
    std::int64_t timeframe_;
    bool gap_fill_;
};

}  // namespace tavelo::data
