// TickAggregator: trade ticks rolled up into candles of a fixed bucket length.
// A bucket's candle is handed out when the first tick of a later bucket
// arrives; the last bar of a stream is never handed out.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tavelo/candle.hpp"
#include "tavelo/data/error.hpp"

namespace tavelo::data {

struct Tick {
    double price = 0.0;
    double size = 0.0;
    std::int64_t timestamp = 0;
};

inline constexpr const char* TICK_SIZE_NEGATIVE = "tick volume must be non-negative";

// A checked tick: price and size finite (NonFiniteInput), size not below 0
// (InvalidTick; -0.0 passes). The price's sign is not checked.
Result<Tick> tick_new(double price, double size, std::int64_t timestamp);

class TickAggregator {
public:
    // A bucket of 0 or less is a Timeframe error.
    static DataResult<TickAggregator> create(std::int64_t bucket, bool gap_fill);

    // Takes one checked tick; answers the candles it closed, oldest first: none,
    // or the closed bar followed by the flat candles of the gap. A failure
    // leaves the state exactly as it was.
    DataResult<std::vector<Candle>> push(const Tick& t);

    bool fills_gaps() const { return gap_fill_; }
    std::int64_t bucket() const { return bucket_; }

private:
    TickAggregator(std::int64_t bucket, bool gap_fill) : bucket_(bucket), gap_fill_(gap_fill) {}

    struct OpenBar {
        std::int64_t start;
        std::int64_t last_tick;  // timestamp of the latest tick taken into the bar
        double open, high, low, close, volume;
    };
    void open_bar(std::int64_t start, const Tick& t);

    std::optional<OpenBar> bar_;
    std::int64_t bucket_;
    bool gap_fill_;
};

}  // namespace tavelo::data
