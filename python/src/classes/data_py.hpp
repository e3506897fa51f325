// Conversions shared by the Python entry points of the data layer: a DataError
// raised as ValueError, and candles handed back as 6-tuples (open, high, low,
// close, volume, timestamp): five floats and an int.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "binding/class.hpp"
#include "tavelo/data/error.hpp"

namespace tavelo::py {

// A pending ValueError whose only argument is the error's display text.
inline PyObject* data_error_to_py(data::DataError e) {
    const std::string text = e.display();
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return nullptr;
}

inline PyObject* candle_tuple(const Candle& c) {
    return to_py(std::tuple{c.open, c.high, c.low, c.close, c.volume, c.timestamp});
}

inline PyObject* candle_list(const std::vector<Candle>& candles) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(candles.size()));
    if (!list) return nullptr;
    for (std::size_t i = 0; i < candles.size(); ++i) {
        PyObject* t = candle_tuple(candles[i]);
        if (!t) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SetItem(list, static_cast<Py_ssize_t>(i), t);
    }
    return list;
}

}  // namespace tavelo::py
