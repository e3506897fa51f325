// The least JSON reader the kline download needs: a body that is an array of
// kline rows (arrays whose elements are read by position), with errors in the
// form "{message} at line {} column {}".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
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

// Which parts of a value parse_value builds: the members named here, each
// read by its own pattern (none: the value alone, without its contents), and
// the first `items` elements of an array, each without its contents. All
// else is read, checked and dropped, so a reader that needs a few fields of
// a large message holds those fields only.
struct Pattern {
    struct Member {
        std::string_view key;
        const Pattern* pattern;
    };
    std::span<const Member> members;
    std::size_t items = 0;
};

// A parsed JSON value, for messages read by key (the live kline stream): its
// type, a scalar's text, and the parts its pattern keeps. Texts are views of
// the parsed text where they are written there as they read (no escapes), so
// the tree is valid while that text is.
struct Value {
    enum class Type : std::uint8_t { Null, Bool, Number, String, Array, Object };
    Type type = Type::Null;
    bool boolean = false;
    bool integral = false;  // a number written without fraction or exponent
    std::string_view text;  // a string's decoded text, or a number as written
    std::unique_ptr<const std::string> decoded;  // holds `text` for a string with escapes
    std::size_t length = 0;  // an array's element count, kept or not
    std::vector<Value> items;  // the array elements kept, from the first
    std::vector<std::pair<std::string, Value>> members;  // the kept members, once each

    // The member named `key` (of repeated keys, the last occurrence counts).
    const Value* find(std::string_view key) const;
};

// Decodes `text` as one JSON value with white space around it, building the
// parts `keep` names; failures are Json errors with the reader's message and
// position, the same wherever they lie, kept or not. Text that is not valid
// UTF-8 (a binary message) is read as if each invalid sequence were U+FFFD,
// without making that copy: it fails where the copy would, at the copy's
// positions, and keys holding invalid sequences match no pattern; the texts
// of the tree are as the message holds them, invalid sequences included.
DataResult<Value> parse_value(std::string_view text, const Pattern& keep);

}  // namespace tavelo::data::json
