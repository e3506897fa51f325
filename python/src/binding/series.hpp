// Float series in (columns of any numeric kind) and results out
// (array.array('d') and Matrix).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "binding/runtime.hpp"

namespace tavelo::py {

// The attribute and method names the series code looks up, interned once (at
// import); false with the error set.
bool intern_names();

// Smallest array.array / ndarray length that is held and read in place.
inline constexpr Py_ssize_t GC_PAUSE_MIN_LEN = 8192;

// One float-series argument for the duration of a call.
//
// Calling order inside a call: extract every argument, prepare() every series
// (a held object that cannot be read in place is copied now, while Python
// code may still run), compare the lengths (size()), allocate the result, and
// only then take the values of all the call's series at once with
// read_columns(), right before the computation. No in-place address is kept
// across Python code: a finalizer run by the collector, or any conversion
// method, may move or free a held object's memory.
class PriceInput {
public:
    PriceInput() = default;
    PriceInput(const PriceInput&) = delete;
    PriceInput& operator=(const PriceInput&) = delete;
    ~PriceInput();

    // nullptr-safe: false with the Python error set (with the argument note).
    bool extract(PyObject* obj, const char* name);
    // Reads a held object's layout and makes its fallback copy when it cannot
    // be read in place; false with the error set when that copy fails.
    bool prepare();
    // The length, known after prepare() (for equal-length checks and the result).
    std::size_t size() const { return len_; }

private:
    friend bool read_columns(PriceInput* const* cols, std::size_t count,
                             std::span<const double>* out, bool* ran_python);
    enum class Kind { None, Owned, Bytes, Shared };
    // extract() once a column handing NumPy its values is its ndarray;
    // `candidate`: an array.array('d') or ndarray, read in place when long.
    bool take(PyObject* obj, bool candidate);
    bool in_place() const { return kind_ == Kind::Shared && !fallback_filled_; }
    // The values of a source whose memory is ours (a copy or our bytes object).
    std::span<const double> own_values() const;
    // 1 with the held object's values, 0 when they cannot be read in place
    // (a copy is made instead), -1 with a failure that must reach the caller.
    int read_in_place(const double*& ptr, std::size_t& len);
    bool recopy();

    Kind kind_ = Kind::None;
    std::vector<double> owned_;
    PyObject* obj_ = nullptr;  // Bytes or Shared source
    bool paused_gc_ = false;   // this holder paused the collector and resumes it
    bool fallback_filled_ = false;
    std::vector<double> fallback_;
    std::size_t len_ = 0;
};

// The values of every series of a call, taken together after the call's last
// Python call (conversions, fallback copies, the result allocation) and used
// before its next one. While any series is read in place, the collector is
// paused, again if Python code restarted it meanwhile (this call's first held
// series then resumes it at the end); the addresses are read by calls that run
// no Python code. A held series that can no longer be read in place is copied
// and every address read again; one whose length changed since prepare() is a
// RuntimeError. False with the error set. `ran_python`, when given, is set
// when a copy made here may have run Python code (any address read before the
// call, such as the result's, must then be read again).
bool read_columns(PriceInput* const* cols, std::size_t count, std::span<const double>* out,
                  bool* ran_python = nullptr);

template <std::size_t N>
bool read_columns(std::array<PriceInput, N>& cols, std::array<std::span<const double>, N>& out,
                  bool* ran_python = nullptr) {
    std::array<PriceInput*, N> ptrs;
    for (std::size_t i = 0; i < N; ++i) ptrs[i] = &cols[i];
    return read_columns(ptrs.data(), N, out.data(), ran_python);
}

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

    // Room for n values of the batch method `method` ("batch", ...); a size
    // that cannot be reserved throws the AllocationFailure of
    // refuse_output, any other failure answers false with the error set.
    bool alloc(std::size_t n, const char* method);
    // Reads the array's address again, after Python code ran since alloc();
    // false with the error set when it no longer holds n values.
    bool refresh();
    std::span<double> data() { return {ptr_, n_}; }
    // Hands out the result (a new reference), or nullptr with an error set.
    PyObject* finish();

private:
    PyObject* array_ = nullptr;
    PyObject* bytes_ = nullptr;
    std::vector<double> temp_;
    double* ptr_ = nullptr;
    std::size_t n_ = 0;
    const char* method_ = "batch";
};

// A new array.array('d') holding a copy of the values.
PyObject* to_output_array(std::span<const double> values);

// A new Matrix taking the values over (row-major, nrows x ncols).
PyObject* matrix_new(std::vector<double>&& data, std::uint64_t nrows, std::uint64_t ncols);
// The same for nrows * ncols values in a buffer of their own (every one written).
PyObject* matrix_new(std::unique_ptr<double[]>&& data, std::uint64_t nrows, std::uint64_t ncols);

// Throws the AllocationFailure (MemoryError) "cannot reserve {bytes} bytes for
// the output of {method}" for an output of `rows` rows of `width` values.
[[noreturn]] void refuse_output(std::size_t rows, std::size_t width, const char* method);

// A fresh result buffer of `rows` rows of `width` values for the batch method
// `method`, not filled: the batch that gets it writes every value before the
// result is handed out. A size that cannot be reserved throws refuse_output's
// AllocationFailure. Under the test switch TAVELO_TEST_POISON_RESULTS=1 (read
// at import) the values start as a marker NaN, and check_written() refuses a
// result that still holds one.
std::unique_ptr<double[]> fresh_values(std::size_t rows, std::size_t width, const char* method);
// The same, every value 0.0.
std::unique_ptr<double[]> zeroed_values(std::size_t rows, std::size_t width, const char* method);
// False with the panic exception set when the test switch is on and a value
// of `values` was left unwritten.
bool check_written(std::span<const double> values);
bool poison_results();

}  // namespace tavelo::py

namespace tavelo::py {

// Six columns into validated candles (a copy); the equal-length text is
// "open, high, low, close, volume, timestamp must be equal length".
bool candles_from_columns(PriceInput& open, PriceInput& high, PriceInput& low, PriceInput& close,
                          PriceInput& volume, const std::vector<std::int64_t>& timestamps,
                          std::vector<Candle>& out);

// The ValueError of the first invalid bar of high/low/close/volume columns
// (open taken equal to close). Panics when every bar is valid.
void hlcv_bar_error(std::span<const double> high, std::span<const double> low,
                    std::span<const double> close, std::span<const double> volume);

}  // namespace tavelo::py
