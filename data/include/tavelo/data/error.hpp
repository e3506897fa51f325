// The data layer's error value: every failure of the CSV reader, the tick
// aggregator and the resampler (and later the exchange clients) is one
// DataError, whose display text is the variant's template filled with what it
// carries. The binding layer raises it as ValueError with that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "tavelo/error.hpp"

namespace tavelo::data {

struct DataError {
    enum class Kind : std::uint8_t {
        Io,         // "I/O error: {}"
        Csv,        // "CSV error: {}"
        Timeframe,  // "invalid timeframe: {}"
        Core,       // "indicator-core error: {}" (the core error's own display text)
        Malformed,  // "malformed payload: {}"
        WebSocket,  // "websocket error: {}"
        Json,       // "JSON decode error: {}"
        Http,       // "HTTP error: {}"
        // A network wait stopped by the caller's interrupt check (Ctrl-C):
        // never shown, the binding raises the exception the check left.
        Interrupted,  // "interrupted"
    };

    Kind kind;
    // The carried text, already formatted, for every kind but Core.
    std::string message;
    // The wrapped core error, for Core only.
    CoreError core{CoreError::Kind::PeriodZero, nullptr};

    static DataError csv(std::string m) { return {Kind::Csv, std::move(m)}; }
    static DataError timeframe(std::string m) { return {Kind::Timeframe, std::move(m)}; }
    static DataError malformed(std::string m) { return {Kind::Malformed, std::move(m)}; }
    static DataError from_core(CoreError e) { return {Kind::Core, {}, e}; }
    static DataError interrupted() { return {Kind::Interrupted, {}}; }

    std::string display() const;
};

// Longest text from a peer that an error message quotes whole, in characters.
inline constexpr std::size_t MAX_QUOTED_CHARS = 200;

// A text received from a peer as an error message quotes it: whole when it
// has at most MAX_QUOTED_CHARS characters (code points of its UTF-8), else
// its first MAX_QUOTED_CHARS characters followed by "…" (U+2026), so that
// what a peer sends cannot make a message as large as itself.
std::string quoted_peer_text(std::string_view text);

template <class T>
using DataResult = std::expected<T, DataError>;

inline std::unexpected<DataError> data_fail(DataError e) {
    return std::unexpected<DataError>(std::move(e));
}

}  // namespace tavelo::data
