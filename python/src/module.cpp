// The module definition and its execution step: __version__, then every class
// whose behaviour exists, in the registration order of the surface table, each
// name appended to __all__.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "binding/class.hpp"
#include "binding/lifecycle.hpp"
#if TAVELO_HAVE_TLS
#include "classes/data_py.hpp"
#include "tavelo/data/feed.hpp"
#endif

namespace tavelo::py {

ClassDef* find_class_def(const char* name);
#if TAVELO_HAVE_TLS
PyObject* make_fetch_function(PyObject* module);  // classes/fetch.cpp
void fail_next_event_tuple();                     // classes/feed.cpp
#endif

namespace {

Kept g_all_str;

// The module's __all__ list, made when absent (a new reference).
PyObject* exported_list(PyObject* module) {
    if (!g_all_str) {
        g_all_str.slot() = PyUnicode_InternFromString("__all__");
        if (!g_all_str) return nullptr;
    }
    PyObject* all = PyObject_GetAttr(module, g_all_str.get());
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return nullptr;
        PyErr_Clear();
        all = PyList_New(0);
        if (!all) return nullptr;
        if (PyObject_SetAttr(module, g_all_str.get(), all) < 0) {
            Py_DECREF(all);
            return nullptr;
        }
    } else if (!PyList_Check(all)) {
        set_not_instance_error(all, "list");
        Py_DECREF(all);
        return nullptr;
    }
    return all;
}

// Appends `name` to `all` (the module's __all__) and binds it to `value`.
bool add_exported(PyObject* module, PyObject* all, const char* name, PyObject* value) {
    PyObject* n = PyUnicode_FromString(name);
    if (!n) return false;
    if (PyList_Append(all, n) < 0) {
        Py_DECREF(n);
        if (!discard_ordinary_error()) return false;
        throw Panic("could not append __name__ to __all__");
    }
    int rc = PyObject_SetAttr(module, n, value);
    Py_DECREF(n);
    return rc == 0;
}

// Owns a reference for the rest of the scope.
struct Owned {
    PyObject* p;
    ~Owned() { release_at_call_end(p); }
};

#if TAVELO_HAVE_TLS
// ('ws_message', text): one live stream message read as the feed reads it,
// answering None (not a kline event), the event as (symbol, open, high, low,
// close, volume, open_time, is_closed), or ValueError with the data error's
// text, which the feed itself never shows.
PyObject* ws_message_hook(PyObject* args) {
    const char* what = nullptr;
    PyObject* text = nullptr;
    if (!PyArg_ParseTuple(args, "sU", &what, &text)) return nullptr;
    std::string message;
    if (std::strcmp(what, "ws_message") != 0 || !to_string(text, message)) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "unknown test hook");
        return nullptr;
    }
    auto r = data::parse_ws_message(message, data::Interval{});
    if (!r) return data_error_to_py(std::move(r.error()));
    if (!*r) Py_RETURN_NONE;
    const data::KlineEvent& e = **r;
    const Candle& c = e.candle;
    return to_py(std::tuple{e.symbol, c.open, c.high, c.low, c.close, c.volume, c.timestamp,
                            e.is_closed});
}
#endif

// Test-only hooks, present only when TAVELO_TEST_HOOKS=1 at import: they
// reach the panic and allocation-failure paths of the entry points, make a
// Matrix of a given shape (values 0, 1, 2, ... row by row), read one live
// stream message and make the tuple of the next feed event fail.
PyObject* test_hook(PyObject*, PyObject* args) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
#if TAVELO_HAVE_TLS
        if (PyTuple_Size(args) == 2 && PyUnicode_Check(PyTuple_GetItem(args, 1)))
            return ws_message_hook(args);
#endif
        const char* what = nullptr;
        unsigned long long rows = 0, cols = 0;
        if (!PyArg_ParseTuple(args, "s|KK", &what, &rows, &cols)) return nullptr;
        if (std::strcmp(what, "panic") == 0) throw Panic("test panic");
        if (std::strcmp(what, "bad_alloc") == 0) throw std::bad_alloc();
#if TAVELO_HAVE_TLS
        if (std::strcmp(what, "fail_next_event") == 0) {
            fail_next_event_tuple();
            Py_RETURN_NONE;
        }
#endif
        if (std::strcmp(what, "matrix") == 0) {
            std::vector<double> data(static_cast<std::size_t>(rows * cols));
            for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<double>(i);
            return matrix_new(std::move(data), rows, cols);
        }
        Py_RETURN_NONE;
    });
}
PyMethodDef g_test_hook_def = {"_test_hook", &test_hook, METH_VARARGS, nullptr};

// Keeps the cyclic collector off while the execution step creates its few
// hundred type objects (each allocation could otherwise start a collection
// that walks them all again); restores the state the import found.
struct CollectorPause {
    int was_enabled = PyGC_Disable();
    ~CollectorPause() {
        if (was_enabled) resume_collector_at_call_end();
    }
};

int module_exec(PyObject* module) {
    return guarded(-1, [&]() -> int {
        CollectorPause pause;
        if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) {
            PyErr_SetString(PyExc_ImportError,
                            "tavelo._tavelo cannot be imported in a sub-interpreter");
            return -1;
        }
        // The names first: the array type, once there, finds them there.
        if (!watch_interpreter_end() || !intern_names() || !init_caches()) return -1;
        const Owned all{exported_list(module)};
        if (!all.p) return -1;
        for (int i = 0; i < SURFACE_ORDER_COUNT; ++i) {
            const SurfaceEntry& e = SURFACE_ORDER[i];
            switch (e.kind) {
                case EntryKind::Version: {
                    PyObject* v = PyUnicode_FromString("2.0.0");
                    if (!v) return -1;
                    bool ok = add_exported(module, all.p, "__version__", v);
                    Py_DECREF(v);
                    if (!ok) return -1;
                    break;
                }
                case EntryKind::Class: {
                    ClassDef* d = find_class_def(e.name);
                    if (!d) break;  // not built yet
                    PyObject* t = lazy_class_type(d);
                    if (!t) return -1;
                    if (!add_exported(module, all.p, e.name, t)) return -1;
                    break;
                }
                case EntryKind::Function: {
#if TAVELO_HAVE_TLS
                    // fetch_binance_klines, exported under its own __name__.
                    PyObject* f = make_fetch_function(module);
                    if (!f) return -1;
                    PyObject* fname = PyObject_GetAttrString(f, "__name__");
                    if (!fname) {
                        Py_DECREF(f);
                        return -1;
                    }
                    if (!PyUnicode_Check(fname)) {
                        set_not_instance_error(fname, "str");
                        Py_DECREF(fname);
                        Py_DECREF(f);
                        return -1;
                    }
                    Py_DECREF(fname);
                    const bool ok = add_exported(module, all.p, e.name, f);
                    Py_DECREF(f);
                    if (!ok) return -1;
#endif  // without the TLS library the build has no download to register
                    break;
                }
            }
        }
        const char* hooks = std::getenv("TAVELO_TEST_HOOKS");
        if (hooks && hooks[0] == '1') {
            PyObject* f = PyCFunction_New(&g_test_hook_def, nullptr);
            if (!f) return -1;
            int rc = PyModule_AddObject(module, "_test_hook", f);
            if (rc < 0) {
                Py_DECREF(f);
                return -1;
            }
        }
        return 0;
    });
}

PyModuleDef_Slot g_slots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(&module_exec)},
    {0, nullptr},
};

// A module object freed by the main interpreter as it finalizes (which it
// tells by Py_IsInitialized() answering 0 from the start of the teardown of
// the modules on) releases what the binding kept for this run: the next run
// of the interpreter makes its own. Freed while the interpreter runs (the
// module imported again, its old object dropped), it keeps everything for
// the module objects of this run, which share one set of types.
void module_free(void*) {
    if (Py_IsInitialized()) return;
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) return;
    release_kept();
}

PyModuleDef g_module = {
    PyModuleDef_HEAD_INIT, "_tavelo", "", 0, nullptr, g_slots, nullptr, nullptr, &module_free,
};

}  // namespace
}  // namespace tavelo::py

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__tavelo(void) {
    return PyModuleDef_Init(&tavelo::py::g_module);
}
