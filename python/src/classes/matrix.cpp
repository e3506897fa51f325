// Matrix: the read-only, row-major float64 result of multi-output batches.
#include <bit>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binding/class.hpp"

namespace tavelo::py {

namespace {

struct MatrixState {
    // The values live in one of the two: a vector handed over, or a buffer
    // made for a batch result (`fresh`); `data` is the view of them.
    std::vector<double> owned;
    std::unique_ptr<double[]> fresh;
    std::span<const double> data;
    std::uint64_t nrows = 0;
    std::uint64_t ncols = 0;

    void reset() {}
    PyObject* tolist() const {
        PyObject* rows = PyList_New(0);
        if (!rows) return nullptr;
        const std::size_t n = data.size();
        const std::size_t step = ncols ? static_cast<std::size_t>(ncols) : 1;
        for (std::size_t start = 0; start < n; start += step) {
            const std::size_t end = start + step < n ? start + step : n;
            PyObject* row = PyList_New(static_cast<Py_ssize_t>(end - start));
            if (!row) {
                Py_DECREF(rows);
                return nullptr;
            }
            for (std::size_t j = start; j < end; ++j) {
                PyObject* f = PyFloat_FromDouble(data[j]);
                if (!f) {
                    Py_DECREF(row);
                    Py_DECREF(rows);
                    return nullptr;
                }
                PyList_SetItem(row, static_cast<Py_ssize_t>(j - start), f);
            }
            int rc = PyList_Append(rows, row);
            Py_DECREF(row);
            if (rc < 0) {
                Py_DECREF(rows);
                return nullptr;
            }
        }
        return rows;
    }
    // The array interface: NumPy views the values in place, read-only, and
    // keeps the Matrix as the view's base (the values never move or change
    // while it lives). Row-major and contiguous, so no strides. An empty
    // matrix gives an address of no values but not null, which NumPy before
    // 2.4 refuses.
    PyObject* array_interface() const {
        static_assert(std::endian::native == std::endian::little, "typestr assumes little-endian");
        static const double no_values = 0.0;
        const double* at = data.empty() ? &no_values : data.data();
        return Py_BuildValue("{s:(NO),s:(KK),s:s,s:i}", "data",
                             PyLong_FromVoidPtr(const_cast<double*>(at)), Py_True,
                             "shape", static_cast<unsigned long long>(nrows),
                             static_cast<unsigned long long>(ncols), "typestr", "<f8",
                             "version", 3);
    }
    PyObject* shape() const {
        return Py_BuildValue("(KK)", static_cast<unsigned long long>(nrows),
                             static_cast<unsigned long long>(ncols));
    }
};

using MatrixObj = Obj<MatrixState>;

// Normalises k against size s: a negative k wraps once. No negation of k,
// so the minimum int64 cannot overflow.
bool normalise(std::int64_t k, std::uint64_t s, std::uint64_t& out) {
    if (k < 0) {
        // -k <= s  <=>  k >= -s, evaluated without negating k.
        const std::uint64_t mag = static_cast<std::uint64_t>(-(k + 1)) + 1;
        if (mag > s) return false;
        out = s - mag;
        return true;
    }
    if (static_cast<std::uint64_t>(k) >= s) return false;
    out = static_cast<std::uint64_t>(k);
    return true;
}

bool key_as_i64(PyObject* key, std::int64_t& out) { return to_i64(key, out); }

PyObject* index_error() {
    PyErr_SetString(PyExc_IndexError, "index out of range");
    return nullptr;
}

PyObject* matrix_subscript(PyObject* self, PyObject* key) {
    auto* o = reinterpret_cast<MatrixObj*>(self);
    if (!borrow_shared(o->borrow)) return nullptr;
    SharedGuard g{o->borrow};
    const MatrixState& m = o->state;
    return guarded_bare<PyObject*>(nullptr, [&]() -> PyObject* {
        if (PyTuple_Check(key) && PyTuple_Size(key) == 2) {
            std::int64_t r = 0, c = 0;
            if (key_as_i64(PyTuple_GetItem(key, 0), r) && key_as_i64(PyTuple_GetItem(key, 1), c)) {
                std::uint64_t ri = 0, ci = 0;
                if (!normalise(r, m.nrows, ri)) return index_error();
                if (!normalise(c, m.ncols, ci)) return index_error();
                return PyFloat_FromDouble(m.data[ri * m.ncols + ci]);
            }
            // An ordinary failure of an item: the pair is read as one index.
            if (!discard_ordinary_error()) return nullptr;
        }
        std::int64_t r = 0;
        if (!key_as_i64(key, r)) return nullptr;
        std::uint64_t ri = 0;
        if (!normalise(r, m.nrows, ri)) return index_error();
        const std::size_t start = static_cast<std::size_t>(ri * m.ncols);
        return to_output_array(std::span<const double>(m.data.data() + start,
                                                       static_cast<std::size_t>(m.ncols)));
    });
}

Py_ssize_t matrix_length(PyObject* self) {
    auto* o = reinterpret_cast<MatrixObj*>(self);
    if (o->state.nrows > static_cast<std::uint64_t>(PY_SSIZE_T_MAX)) {
        PyErr_SetString(PyExc_OverflowError, "matrix too long");
        return -1;
    }
    return static_cast<Py_ssize_t>(o->state.nrows);
}

ClassDef* g_matrix_def = nullptr;

}  // namespace

TAVELO_CLASS(Matrix, MatrixState) {
    c.method<"tolist", &MatrixState::tolist>();
    c.getter<"shape", &MatrixState::shape>();
    c.getter<"__array_interface__", &MatrixState::array_interface>();
    c.repr<[](const MatrixState& m) {
        return "Matrix(shape=(" + std::to_string(m.nrows) + ", " + std::to_string(m.ncols) + "))";
    }>();
    c.def().extra_slots.push_back({Py_mp_length, reinterpret_cast<void*>(&matrix_length)});
    c.def().extra_slots.push_back({Py_mp_subscript, reinterpret_cast<void*>(&matrix_subscript)});
    g_matrix_def = &c.def();
}

namespace {
// The Matrix type, or nullptr when making it met a failure that must reach
// the caller (left pending).
PyTypeObject* matrix_type() {
    PyObject* type = g_matrix_def ? g_matrix_def->type.get() : nullptr;
    if (!type) {
        type = g_matrix_def ? lazy_class_type(g_matrix_def) : nullptr;
        if (!type) {
            if (error_must_pass()) return nullptr;
            PyErr_WriteUnraisable(nullptr);
            throw Panic("failed to create type object for `Matrix`");
        }
    }
    return reinterpret_cast<PyTypeObject*>(type);
}
}  // namespace

PyObject* matrix_new(std::vector<double>&& data, std::uint64_t nrows, std::uint64_t ncols) {
    PyTypeObject* type = matrix_type();
    if (!type) return nullptr;
    MatrixState st;
    st.owned = std::move(data);
    st.data = std::span<const double>(st.owned);
    st.nrows = nrows;
    st.ncols = ncols;
    return new_instance(type, std::move(st));
}

PyObject* matrix_new(std::unique_ptr<double[]>&& data, std::uint64_t nrows, std::uint64_t ncols) {
    PyTypeObject* type = matrix_type();
    if (!type) return nullptr;
    MatrixState st;
    st.fresh = std::move(data);
    st.data = std::span<const double>(st.fresh.get(), static_cast<std::size_t>(nrows * ncols));
    st.nrows = nrows;
    st.ncols = ncols;
    return new_instance(type, std::move(st));
}

}  // namespace tavelo::py
