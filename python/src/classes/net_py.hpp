// Network calls from Python: the data layer's blocking work runs with the
// interpreter lock released, and Ctrl-C stops its waits. The data layer asks
// its interrupt check between wait slices (net::InterruptScope); the check
// takes the lock back, runs the interpreter's signal handlers and releases
// the lock again. An exception they raise (KeyboardInterrupt) stops the waits
// and stays pending: the data layer unwinds with its interrupted outcome and
// the caller returns NULL.
#pragma once

#if TAVELO_HAVE_TLS

#include <exception>
#include <optional>
#include <utility>

#include "binding/py.hpp"
#include "tavelo/data/net.hpp"

namespace tavelo::py {

// Runs `f()` with the interpreter lock released and its network waits
// interruptible; answers f's result. An exception thrown by `f` is thrown
// again once the lock is back. When the signal handlers raised, their
// exception is pending on return (and f's outcome is the interrupted one):
// the caller checks PyErr_Occurred() first.
template <class F>
auto call_interruptible(F&& f) {
    struct Released {
        PyThreadState* saved;
        static bool check(void* p) {
            auto* self = static_cast<Released*>(p);
            PyEval_RestoreThread(self->saved);
            const bool stop = PyErr_CheckSignals() < 0;
            self->saved = PyEval_SaveThread();
            return stop;
        }
    };
    using R = decltype(f());
    std::optional<R> result;
    std::exception_ptr failure;
    Released released{PyEval_SaveThread()};
    {
        data::net::InterruptScope scope(&Released::check, &released);
        try {
            result.emplace(std::forward<F>(f)());
        } catch (...) {
            failure = std::current_exception();
        }
    }
    PyEval_RestoreThread(released.saved);
    if (failure) std::rethrow_exception(failure);
    return std::move(*result);
}

// After an interrupted outcome: the exception the signal handlers raised is
// pending; should none be (never expected), a KeyboardInterrupt stands in.
inline PyObject* interrupted_to_py() {
    if (!PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return nullptr;
}

}  // namespace tavelo::py

#endif  // TAVELO_HAVE_TLS
