#include "binding/lifecycle.hpp"

#include <pthread.h>

#include <vector>

namespace tavelo::py {

namespace {

// Never destroyed: the end-of-run hook can run after the module's own static
// destructors (a host that finalizes the interpreter from one of its own).
std::vector<Kept*>& kept_refs() {
    static auto* v = new std::vector<Kept*>;
    return *v;
}
std::vector<void (*)(bool)>& kept_tables() {
    static auto* v = new std::vector<void (*)(bool)>;
    return *v;
}

// Whether this run's end-of-run hook is registered. Read and written with the
// interpreter lock held, or by the hook, which runs once the interpreter is gone.
bool g_watching = false;

void at_interpreter_end() {
    forget_kept();
    g_watching = false;
    detail::g_interpreter_run.fetch_add(1, std::memory_order_release);
}

}  // namespace

Kept::Kept() noexcept { kept_refs().push_back(this); }

void register_kept_table(void (*reset)(bool alive)) { kept_tables().push_back(reset); }

bool watch_interpreter_end() {
    if (g_watching) return true;
    if (Py_AtExit(&at_interpreter_end) < 0) {
        PyErr_SetString(PyExc_ImportError,
                        "tavelo._tavelo cannot be imported: the interpreter has no room left for "
                        "its clean-up at exit (Py_AtExit)");
        return false;
    }
    g_watching = true;
    return true;
}

void release_kept() {
    // Each slot is emptied before its reference goes: a release that runs a
    // finalizer finds the cache empty, never half-freed.
    for (Kept* k : kept_refs()) Py_CLEAR(k->p_);
    for (auto reset : kept_tables()) reset(true);
}

void forget_kept() {
    for (Kept* k : kept_refs()) k->p_ = nullptr;
    for (auto reset : kept_tables()) reset(false);
}

void lock_again(PyThreadState* saved, unsigned run) {
    if (interpreter_run() != run) pthread_exit(nullptr);
    PyEval_RestoreThread(saved);
}

}  // namespace tavelo::py
