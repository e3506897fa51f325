// The historical kline download: one blocking GET of the exchange's REST
// klines endpoint, its JSON rows decoded and checked as candles.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tavelo/candle.hpp"
#include "tavelo/data/error.hpp"
#include "tavelo/data/interval.hpp"

namespace tavelo::data {

// The exchange's public REST endpoint (https, host only, no path).
inline constexpr const char* BINANCE_REST_BASE = "https://api.binance.com";
inline constexpr std::uint16_t MAX_KLINE_LIMIT = 1000;

// "{base}/api/v3/klines?symbol={SYMBOL}&interval={}&limit={}[&startTime={}][&endTime={}]"
// with the base exactly as given and the symbol upper-cased.
std::string klines_url(std::string_view symbol, Interval interval, std::uint16_t limit,
                       std::optional<std::int64_t> start_ms, std::optional<std::int64_t> end_ms,
                       std::string_view base_url);

// One decimal number as the exchange writes it (optional sign, fraction and
// exponent, or inf / infinity / nan in any case; no white space).
std::optional<double> parse_decimal(std::string_view s);

#if TAVELO_HAVE_TLS
// Checks the limit (1 to 1000), requests the klines and converts every row;
// the first failure ends the call with no partial result.
DataResult<std::vector<Candle>> fetch_klines(std::string_view symbol, Interval interval,
                                             std::uint16_t limit,
                                             std::optional<std::int64_t> start_ms,
                                             std::optional<std::int64_t> end_ms,
                                             std::string_view base_url);
#endif

}  // namespace tavelo::data
