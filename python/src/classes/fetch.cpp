// The module function fetch_binance_klines: converts and checks its arguments,
// then runs the blocking download with the interpreter lock released (Ctrl-C
// ends its waits with KeyboardInterrupt) and hands the candles back as a list
// of 6-tuples. Built only where the TLS
// library is available; elsewhere the module simply lacks the function.
#if TAVELO_HAVE_TLS

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "binding/class.hpp"
#include "classes/data_py.hpp"
#include "classes/net_py.hpp"
#include "tavelo/data/interval.hpp"
#include "tavelo/data/klines.hpp"
#include "tavelo/data/net.hpp"

namespace tavelo::py {

namespace {

const SurfaceParam FETCH_PARAMS[] = {
    {"symbol", nullptr}, {"interval", nullptr}, {"limit", nullptr},
    {"start_ms", "None"}, {"end_ms", "None"},   {"base_url", "None"},
};
constexpr int FETCH_NPARAMS = 6;

const char FETCH_DOC[] =
    "fetch_binance_klines(symbol, interval, limit, start_ms=None, end_ms=None, base_url=None)\n"
    "--\n"
    "\n"
    "Fetch historical klines from Binance's REST endpoint. `symbol` is the trading\n"
    "pair (case-insensitive, e.g. `\"BTCUSDT\"`), `interval` the code `0..=15` (the\n"
    "`Interval` declaration order), and `limit` the number of candles to request\n"
    "(`1..=1000`). `start_ms`/`end_ms` are optional inclusive Unix-millisecond\n"
    "bounds; `base_url` overrides the host (omit for production). Returns a list of\n"
    "`(open, high, low, close, volume, timestamp)` tuples. This blocks until the\n"
    "HTTP response arrives, releasing the GIL while it waits.";

// An optional signed 64-bit integer: None, or the index conversion.
bool to_opt_i64(PyObject* o, std::optional<std::int64_t>& out) {
    if (o == nullptr || o == Py_None) return true;
    std::int64_t v = 0;
    if (!to_i64(o, v)) return false;
    out = v;
    return true;
}

PyObject* fetch_binance_klines(PyObject*, PyObject* const* args, Py_ssize_t nargs,
                               PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* raw[FETCH_NPARAMS];
        if (!match_fastcall(CallName{nullptr, "fetch_binance_klines"}, FETCH_PARAMS,
                            FETCH_NPARAMS, args, nargs, kwnames, raw))
            return nullptr;

        std::string symbol;
        std::uint8_t code = 0;
        std::uint32_t limit = 0;
        std::optional<std::int64_t> start_ms, end_ms;
        std::string base_url = data::BINANCE_REST_BASE;
        if (!to_string(raw[0], symbol)) {
            add_argument_note("symbol");
            return nullptr;
        }
        if (!to_u8(raw[1], code)) {
            add_argument_note("interval");
            return nullptr;
        }
        if (!to_u32(raw[2], limit)) {
            add_argument_note("limit");
            return nullptr;
        }
        if (!to_opt_i64(raw[3], start_ms)) {
            add_argument_note("start_ms");
            return nullptr;
        }
        if (!to_opt_i64(raw[4], end_ms)) {
            add_argument_note("end_ms");
            return nullptr;
        }
        if (raw[5] && raw[5] != Py_None && !to_string(raw[5], base_url)) {
            add_argument_note("base_url");
            return nullptr;
        }

        const auto interval = data::interval_from_code(code);
        if (!interval) {
            PyErr_SetString(PyExc_ValueError, data::UNKNOWN_INTERVAL_MESSAGE);
            return nullptr;
        }
        if (limit > 0xFFFFu) {
            PyErr_SetString(PyExc_ValueError, "limit must be in 1..=1000");
            return nullptr;
        }

        // The symbol is upper-cased by the full Unicode case mapping here,
        // where the interpreter's tables are at hand; the data layer's own
        // ASCII upper-casing then leaves it unchanged.
        {
            PyObject* upper = PyObject_CallMethod(raw[0], "upper", nullptr);
            if (!upper) return nullptr;
            const bool ok = PyUnicode_Check(upper) && to_string(upper, symbol);
            Py_DECREF(upper);
            if (!ok) {
                if (!PyErr_Occurred()) set_panic("str.upper() did not answer a str");
                return nullptr;
            }
        }

        // Ctrl-C ends the download's waits: the signal handlers' exception is raised.
        auto fetched = call_interruptible([&] {
            return data::fetch_klines(symbol, *interval, static_cast<std::uint16_t>(limit),
                                      start_ms, end_ms, base_url);
        });
        if (!fetched || PyErr_Occurred()) return nullptr;  // interrupted
        auto& result = *fetched;
        if (!result) {
            if (result.error().kind == data::DataError::Kind::Interrupted)
                return interrupted_to_py();
            return data_error_to_py(std::move(result.error()));
        }
        return candle_list(*result);
    });
}

PyMethodDef g_fetch_def = {
    "fetch_binance_klines",
    reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fetch_binance_klines)),
    METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
    FETCH_DOC,
};

}  // namespace

// The module function, bound to `module` (reported as no bound object, through
// METH_STATIC) with the module's name as its __module__.
PyObject* make_fetch_function(PyObject* module) {
    (void)data::net::limits();  // the network time limits are fixed at import
    PyObject* name = PyModule_GetNameObject(module);
    if (!name) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return nullptr;
    }
    PyObject* f = PyCMethod_New(&g_fetch_def, module, name, nullptr);
    Py_DECREF(name);
    if (!f && !PyErr_Occurred())
        PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
    return f;
}

}  // namespace tavelo::py

#endif  // TAVELO_HAVE_TLS
