// What the binding keeps between calls belongs to one run of the interpreter.
// A program can end the interpreter (Py_FinalizeEx) and start it again in the
// same process: every object the binding keeps (the class types, the panic
// exception type, the array type and template, interned names, default
// values, numpy's types) was made by one run and means nothing to the next,
// whose objects, type version tags and memory are all new. So each run makes
// its own:
//   - every kept reference is a `Kept` (or a table that registers its own
//     reset), listed in one process-wide register;
//   - when the interpreter frees the module as it finalizes, the references
//     are released, while the interpreter can still free what they hold;
//   - at the very end of the run (a low-level exit function, Py_AtExit,
//     which no Python code can remove), whatever was kept since is
//     forgotten without being touched, the interpreter being gone, and the
//     run count moves on; the next run's import fills everything again.
// A module object freed while the interpreter runs (the module imported
// again after it left sys.modules) releases nothing: every module object of
// one run shares the same types.
#pragma once

#include <atomic>

#include "binding/py.hpp"

namespace tavelo::py {

// One kept reference (owned; nullptr until filled). Registers itself when
// constructed (objects of static storage, made before any import).
class Kept {
public:
    Kept() noexcept;
    Kept(const Kept&) = delete;
    Kept& operator=(const Kept&) = delete;

    PyObject* get() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    // The slot itself, for code that fills a cache in place.
    PyObject*& slot() noexcept { return p_; }

private:
    friend void release_kept();
    friend void forget_kept();
    PyObject* p_ = nullptr;
};

// A table of kept references (or of native data naming them) registers its
// own reset: `alive` true to release its references (the interpreter
// finalizes, the lock held), false to forget them without touching them (the
// interpreter is gone).
void register_kept_table(void (*reset)(bool alive));

// At the module's execution step: arms the end-of-run hook, once per run.
// False with ImportError set where the interpreter's table of exit functions
// has no room (a later run could not tell its objects from this one's).
bool watch_interpreter_end();
// Releases every kept reference (the module freed by the finalizing interpreter).
void release_kept();
// Forgets every kept reference (the end-of-run hook).
void forget_kept();

// ---------------------------------------------------------------- threads

namespace detail {
inline constinit std::atomic<unsigned> g_interpreter_run{0};
}

// The number of the interpreter's runs that have ended; read without the lock.
inline unsigned interpreter_run() noexcept {
    return detail::g_interpreter_run.load(std::memory_order_acquire);
}

// Takes the interpreter lock back with `saved` (PyEval_RestoreThread) after
// a wait that began in run `run`. Should that run have ended meanwhile, the
// thread state is gone with it and there is no Python code to go back to:
// the thread is ended as the interpreter ends a thread that asks for its lock
// while it finalizes (pthread_exit, a forced unwind through the call's frames).
void lock_again(PyThreadState* saved, unsigned run);

}  // namespace tavelo::py
