// Float series in (columns of any numeric kind) and results out
// (array.array('d') and Matrix).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "binding/runtime.hpp"

namespace tavelo::py {

// The gc module's isenabled / disable / enable, cached (filled at import).
bool gc_funcs();

// Smallest array.array / ndarray length that is held and read in place.
inline constexpr Py_ssize_t GC_PAUSE_MIN_LEN = 8192;

// One float-series argument for the duration of a call.
//
// Calling order inside a call: extract every argument (extract_price_array),
// then prepare() each series (a held object that cannot be read in place is
// copied now, while Python code may still run), then allocate the result, then
// take the slices with slice() right before the computation. No Python code runs
// between reading a held object's address and the last use of its data.
class PriceInput {
public:
    PriceInput() = default;
    PriceInput(const PriceInput&) = delete;
    PriceInput& operator=(const PriceInput&) = delete;
    ~PriceInput();

    // nullptr-safe: false with the Python error set (with the argument note).
    bool extract(PyObject* obj, const char* name);
    // Makes the fallback copy of a held object that cannot be read in place.
    bool prepare();
    // The values; false with the error set when the copy needed at use fails.
    bool slice(std::span<const double>& out);
    // Length as known after prepare() (for equal-length checks).
    std::size_t size_hint();

private:
    enum class Kind { None, Owned, Bytes, Shared };
    bool read_in_place(const double*& ptr, std::size_t& len);
    bool recopy();

    Kind kind_ = Kind::None;
    std::vector<double> owned_;
    PyObject* obj_ = nullptr;  // Bytes or Shared source
    bool paused_gc_ = false;
    bool fallback_filled_ = false;
    std::vector<double> fallback_;
};

// The int64 timestamp column (always a copy).
bool extract_timestamps(PyObject* obj, std::vector<std::int64_t>& out);

// A preallocated result: either a fresh array.array('d') written in place, or
// (before 3.11, or when the array cannot be used) a bytes route.
class OutputArray {
public:
    OutputArray() = default;
    OutputArray(const OutputArray&) = delete;
    OutputArray& operator=(const OutputArray&) = delete;
    ~OutputArray();

    bool alloc(std::size_t n);
    std::span<double> data() { return {ptr_, n_}; }
    // Hands out the result (a new reference), or nullptr with an error set.
    PyObject* finish();

private:
    PyObject* array_ = nullptr;
    PyObject* bytes_ = nullptr;
    std::vector<double> temp_;
    double* ptr_ = nullptr;
    std::size_t n_ = 0;
};

// A new array.array('d') holding a copy of the values.
PyObject* to_output_array(std::span<const double> values);

// A new Matrix taking the values over (row-major, nrows x ncols).
PyObject* matrix_new(std::vector<double>&& data, std::uint64_t nrows, std::uint64_t ncols);

}  // namespace tavelo::py

namespace tavelo::py {

// Six columns into validated candles (a copy); the equal-length text is
// "open, high, low, close, volume, timestamp must be equal length".
bool candles_from_columns(PriceInput& open, PriceInput& high, PriceInput& low, PriceInput& close,
                          PriceInput& volume, const std::vector<std::int64_t>& timestamps,
                          std::vector<Candle>& out);

// Four open/high/low/close slices of equal length (borrowed, no copy).
bool ohlc_columns(PriceInput& open, PriceInput& high, PriceInput& low, PriceInput& close,
                  std::array<std::span<const double>, 4>& out);

// The ValueError of the first invalid bar of high/low/close/volume columns
// (open taken equal to close). Panics when every bar is valid.
void hlcv_bar_error(std::span<const double> high, std::span<const double> low,
                    std::span<const double> close, std::span<const double> volume);

}  // namespace tavelo::py
