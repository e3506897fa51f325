// The data layer's error value: every failure of the CSV reader, the tick
// aggregator and the resampler (and later the exchange clients) is one
// DataError, whose display text is the variant's template filled with what it
// carries. The binding layer raises it as ValueError with that text.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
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

template <class T>
using DataResult = std::expected<T, DataError>;

inline std::unexpected<DataError> data_fail(DataError e) {
    return std::unexpected<DataError>(std::move(e));
}

}  // namespace tavelo::data
