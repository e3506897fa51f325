// The least JSON reader the kline download needs: a body that is an array of
// kline rows (arrays whose elements are read by position), with errors in the
// form "{message} at line {} column {}".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tavelo/data/error.hpp"

namespace tavelo::data::json {

// Deepest nesting of arrays and objects accepted in the klines response.
inline constexpr int MAX_DEPTH = 128;
// Deepest nesting accepted in a message read by key: 128 levels or more fail.
inline constexpr int MAX_VALUE_DEPTH = 127;

// One row of the klines response: element 0 (an i64) and the strings of
// elements 1 to 5; elements 6 to 11 are checked as JSON values and skipped.
struct RawRestKline {
    std::int64_t open_time = 0;
    std::string fields[5];  // open, high, low, close, volume as received
};

// Decodes `text` as an array of RawRestKline rows; failures are Json errors.
DataResult<std::vector<RawRestKline>> parse_klines(std::string_view text);

// A parsed JSON value, for messages read by key (the live kline stream).
struct Value {
    enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    bool integral = false;  // a number written without fraction or exponent
    std::string text;       // a string's decoded text, or a number as written
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> members;  // in order, repeats kept

    // The last member named `key` (a repeated key's last occurrence counts).
    const Value* find(std::string_view key) const;
};

// Decodes `text` as one JSON value with white space around it; failures are
// Json errors with the reader's message and position.
DataResult<Value> parse_value(std::string_view text);

}  // namespace tavelo::data::json
