// CandleReader: validated candles parsed from CSV text whose header names the
// columns timestamp, open, high, low, close and volume (any order; other
// columns allowed and ignored). The whole text is parsed on construction.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "tavelo/candle.hpp"
#include "tavelo/data/error.hpp"

namespace tavelo::data {

inline constexpr std::array<const char*, 6> REQUIRED_CSV_COLUMNS = {
    "timestamp", "open", "high", "low", "close", "volume"};

// One row matched to the header by name, field for field a candle.
struct DefaultRow {
    std::int64_t timestamp = 0;
    double open = 0.0;
    double high = 0.0;
    double low = 0.0;
    double close = 0.0;
    double volume = 0.0;
};

// A timestamp cell: a decimal integer with an optional sign, or after a
// leading "0x" hexadecimal digits (with an optional sign); it must fit in a
// signed 64-bit integer. The failure is the conversion's message.
std::expected<std::int64_t, const char*> parse_timestamp_cell(std::string_view s);

// A price or volume cell: a decimal float with optional sign, fraction and
// exponent, or "inf", "infinity" or "nan" in any case.
std::expected<double, const char*> parse_float_cell(std::string_view s);

class CandleReader {
public:
    // Parses every row; the first failing row ends the construction with its error.
    static DataResult<CandleReader> create(std::string_view csv);

    const std::vector<Candle>& candles() const { return candles_; }

private:
    CandleReader() = default;
    std::vector<Candle> candles_;
};

}  // namespace tavelo::data
