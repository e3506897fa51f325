// Python classes of market-data ingestion: the CSV candle reader, the tick
// aggregator and the resampler. Candles come back as 6-tuples (open, high,
// low, close, volume, timestamp): five floats and an int.
//
// Failures of the data layer's own work are DataError values, raised as
// ValueError with their display text ("malformed payload: ...", "CSV error:
// ..."); the tick and candle checks these methods make on their own arguments
// are core errors and raise without a data-layer prefix.
#include <cstdint>
#include <expected>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "binding/class.hpp"
#include "binding/format.hpp"
#include "classes/data_py.hpp"
#include "tavelo/data/candle_reader.hpp"
#include "tavelo/data/error.hpp"
#include "tavelo/data/resampler.hpp"
#include "tavelo/data/tick_aggregator.hpp"

namespace tavelo::py {

using data::CandleReader;
using data::DataError;
using data::DataResult;
using data::Resampler;
using data::TickAggregator;

namespace {

PyObject* candles_or_error(DataResult<std::vector<Candle>> r) {
    if (!r) return data_error_to_py(std::move(r.error()));
    return candle_list(*r);
}

// A constructor whose validation fails with a DataError: the constructor entry
// reports a failed construction through set_core_error, and this overload
// (found by argument-dependent lookup on DataFailure) raises the data error.
struct DataFailure {
    DataError error;
};
template <class T>
using Made = std::expected<T, DataFailure>;

inline void set_core_error(const DataFailure& f) { data_error_to_py(f.error); }

template <class T>
Made<T> made(DataResult<T> r) {
    if (!r) return std::unexpected(DataFailure{std::move(r.error())});
    return std::move(*r);
}

}  // namespace

TAVELO_CLASS(TickAggregator, TickAggregator) {
    c.ctor<[](std::int64_t bucket, bool gap_fill) {
        return made(TickAggregator::create(bucket, gap_fill));
    }>();
    c.method<"push", [](TickAggregator& a, double price, double size,
                        std::int64_t timestamp) -> PyObject* {
        const auto tick = data::tick_new(price, size, timestamp);
        if (!tick) {
            set_core_error(tick.error());
            return nullptr;
        }
        return candles_or_error(a.push(*tick));
    }>();
    c.getter<"fills_gaps", &TickAggregator::fills_gaps>();
    c.repr<[](const TickAggregator& a) {
        return fmt("TickAggregator(fills_gaps={})", a.fills_gaps());
    }>();
}

TAVELO_CLASS(Resampler, Resampler) {
    c.ctor<[](std::int64_t timeframe, bool gap_fill) {
        return made(Resampler::create(timeframe, gap_fill));
    }>();
    c.method<"update", [](Resampler& r, double open, double high, double low, double close,
                          double volume, std::int64_t timestamp) -> PyObject* {
        const auto candle = candle_new(open, high, low, close, volume, timestamp);
        if (!candle) {
            set_core_error(candle.error());
            return nullptr;
        }
        return candles_or_error(r.update(*candle));
    }>();
    c.method<"flush", [](Resampler& r) -> PyObject* {
        auto bar = r.flush();
        if (!bar) return data_error_to_py(std::move(bar.error()));
        if (!*bar) Py_RETURN_NONE;
        return candle_tuple(**bar);
    }>();
    c.getter<"fills_gaps", &Resampler::fills_gaps>();
}

TAVELO_CLASS(CandleReader, CandleReader) {
    c.ctor<[](const std::string& csv) { return made(CandleReader::create(csv)); }>();
    c.method<"read", [](const CandleReader& r) -> PyObject* {
        return candle_list(r.candles());
    }>();
}

}  // namespace tavelo::py
