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

#include "binding/lifecycle.hpp"
#include "binding/py.hpp"
#include "binding/runtime.hpp"
#include "tavelo/data/net.hpp"

namespace tavelo::py {

// Runs `f()` with the interpreter lock released and its network waits
// interruptible; answers f's result. An exception thrown by `f` is thrown
// again once the lock is back. When the signal handlers raised, their
// exception is pending on return (and f's outcome is the interrupted one):
// the caller checks PyErr_Occurred() first.
//
// The handlers run only on the main thread of the main interpreter, so only
// there does the check take the lock back; on any other thread it has
// nothing to do and leaves the lock alone (a thread that asks for the lock
// while the interpreter is finalizing is ended on the spot, and a feed read
// in a daemon thread would be ended in the middle of its wait). Which thread
// this is is known before the lock is released. The lock is taken back only
// while the interpreter's run that released it goes on (lock_again): a wait
// that outlives it (a daemon thread's, across the program's restart of the
// interpreter) ends its thread instead.
template <class F>
auto call_interruptible(F&& f) {
    struct Released {
        PyThreadState* saved;
        bool runs_handlers;
        unsigned run;
        static bool check(void* p) {
            auto* self = static_cast<Released*>(p);
            if (!self->runs_handlers) return false;
            lock_again(self->saved, self->run);
            const bool stop = PyErr_CheckSignals() < 0;
            self->saved = PyEval_SaveThread();
            return stop;
        }
    };
    using R = decltype(f());
    std::optional<R> result;
    std::exception_ptr failure;
    Released released{nullptr, runs_signal_handlers(), interpreter_run()};
    released.saved = PyEval_SaveThread();
    {
        data::net::InterruptScope scope(&Released::check, &released);
        try {
            result.emplace(std::forward<F>(f)());
        } catch (...) {
            // A forced unwind ends the thread, which holds no lock: it passes
            // through, see guarded().
            if (foreign_exception_in_flight()) throw;
            failure = std::current_exception();
        }
    }
    lock_again(released.saved, released.run);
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
