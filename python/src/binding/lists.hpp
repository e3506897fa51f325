// List arguments converted item by item: any sequence but a str ("Can't
// extract `str` to `Vec`"), anything else refused as "'{}' object is not an
// instance of 'Sequence'". Shared by the column converters and the list
// arguments (order books, trades, breadth cross-sections).
#pragma once

#include <vector>

#include "binding/runtime.hpp"

namespace tavelo::py {

// A list argument must be a sequence other than a str.
bool sequence_gate(PyObject* o);

// Iterates a sequence in order, converting each element with `load(item, elem)`;
// the first failure ends the conversion with its exception.
template <class Elem, class Load>
bool sequence_items(PyObject* o, std::vector<Elem>& out, Load load) {
    if (!sequence_gate(o)) return false;
    // The length sizes the reservation. A sequence without one of its own
    // (no __len__: the interpreter says so, and no Python code ran) is read
    // by iteration alone; the failure of a __len__ reaches the caller.
    Py_ssize_t cap = PySequence_Size(o);
    if (cap < 0) {
        if (PyType_GetSlot(Py_TYPE(o), Py_sq_length) || !discard_ordinary_error()) return false;
        cap = 0;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(cap));
    PyObject* it = PyObject_GetIter(o);
    if (!it) return false;
    while (PyObject* item = PyIter_Next(it)) {
        Elem v{};
        const bool ok = load(item, v);
        Py_DECREF(item);
        if (!ok) {
            Py_DECREF(it);
            return false;
        }
        out.push_back(std::move(v));
    }
    Py_DECREF(it);
    return !PyErr_Occurred();
}

// The object read item by item in place of the batch column `o`: the
// ndarray that a column handing NumPy its values through `__array__` (a
// pandas Series, ...) answers, else `o` itself. A new reference, or nullptr
// with the error set: the failure of `__array__`, an answer that is not a
// one-dimensional numpy.ndarray, or a column (answered or given) of complex
// numbers, dates or durations.
PyObject* column_items_source(PyObject* o);

// sequence_items over a batch column: one handing NumPy its values is read
// as its ndarray (a nullable column's missing values as NaN), and only so.
template <class Elem, class Load>
bool column_items(PyObject* o, std::vector<Elem>& out, Load load) {
    PyObject* src = column_items_source(o);
    if (!src) return false;
    struct Drop {
        PyObject* o;
        ~Drop() { Py_DECREF(o); }
    } drop{src};
    return sequence_items(src, out, load);
}

}  // namespace tavelo::py
