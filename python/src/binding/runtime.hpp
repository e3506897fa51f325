// The binding layer's runtime: exceptions, argument matching, scalar
// conversions, the borrow flag and the process-wide caches. Compiled once;
// the templates of class.hpp only adapt C++ signatures to these routines.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "binding/py.hpp"
#include "binding/surface.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"

namespace tavelo::py {

// ---------------------------------------------------------------- exceptions

// The panic exception type (a BaseException subclass); created at import.
PyObject* panic_exception_type();
void set_panic(const char* message);
// Translates the C++ exception in flight (inside a catch block) into the
// Python error: Panic and other std::exception -> PanicException,
// std::bad_alloc -> MemoryError (with the text of an AllocationFailure).
// An exception no C++ code threw (a foreign one: the forced unwind with which
// the C library ends the thread) is rethrown untouched.
void set_error_from_current_exception();

// Whether the exception in flight (inside a catch block) is a foreign one,
// which no exception_ptr can hold: the forced unwind of pthread_exit, the
// only one that reaches this module's frames. (Caught as
// abi::__forced_unwind&, it would bind a reference to the null object the
// C++ runtime gives for it.)
inline bool foreign_exception_in_flight() { return !std::current_exception(); }

// ------------------------------------------------------------ entry points
//
// A thread that asks for the interpreter lock back once the interpreter is
// finalizing is ended by the interpreter with pthread_exit, whose forced
// unwind (a foreign exception) runs through the thread's stack. Any call
// into Python code can end that way (the interpreter hands the lock to other
// threads while that code runs, and asks for it back), so the unwind must be
// able to leave every frame of the binding: each entry point rethrows it ahead
// of its catch-all (see `guarded`), nothing on its way is noexcept, and nothing
// on its way touches a Python object, because the thread holds no lock.
//
// So the guards of a call (references held for the call, the collector
// pause) do not give back what they hold in their destructors: they hand it to
// the call's scope, which the entry point settles once the body is behind it
// with the lock held (a normal return, or a C++ exception turned into the
// Python one). A forced unwind skips the settling: what the call held is left
// as it is, which is harmless, as the process is ending.
class CallScope {
public:
    // The thread's slot is looked up once (a call into the dynamic loader
    // for a module's thread-local variable) and kept.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"  // taken out again on every path
    CallScope() noexcept : slot_(&current), outer_(*slot_) { *slot_ = this; }
#pragma GCC diagnostic pop
    // Only leaves the scope: settling is never a destructor's work.
    ~CallScope() { *slot_ = outer_; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

    // Gives back what the call's guards handed over (can run Python code).
    void settle() {
        // Out of the chain first: Python code run by a release (a finalizer)
        // may call into the binding, whose calls have scopes of their own.
        *slot_ = outer_;
        if (nrefs_ > 0 || resume_collector_) settle_held();
    }

private:
    friend void release_at_call_end(PyObject* o);
    friend void resume_collector_at_call_end();
    void settle_held();

    // The innermost call of this thread (entries nest when Python code run
    // by a call calls into the binding again).
    static constinit inline thread_local CallScope* current = nullptr;
    // More than any entry point holds at once (a constructor's arguments, a
    // batch's columns and its result); beyond it, a reference is released at
    // once.
    static constexpr int CAPACITY = 32;
    PyObject* refs_[CAPACITY];
    int nrefs_ = 0;
    bool resume_collector_ = false;
    CallScope** slot_;
    CallScope* outer_;
};

// Py_XDECREF(o) when the current call is settled (at once outside any call).
void release_at_call_end(PyObject* o);
// PyGC_Enable() when the current call is settled (at once outside any call).
void resume_collector_at_call_end();

// Runs an entry point's body: its answer, or `failed` with the Python error
// set when it threw a C++ exception (set_error_from_current_exception). A
// forced unwind passes through untouched. For a body that holds nothing for
// the call (no guard of this file's kind): no scope is opened.
template <class R, class Body>
[[gnu::always_inline]] inline R guarded_bare(R failed, Body&& body) {
    try {
        return std::forward<Body>(body)();
    } catch (...) {
        set_error_from_current_exception();  // rethrows a forced unwind
        return failed;
    }
}

// The same within the call's scope, settled once the body is behind it.
template <class R, class Body>
[[gnu::always_inline]] inline R guarded(R failed, Body&& body) {
    CallScope scope;
    R answer = guarded_bare(failed, std::forward<Body>(body));
    scope.settle();
    return answer;
}

// Whether an exception (a type or an instance) must reach the caller
// whatever the binding meant to do with a failure: one that is not an
// Exception (KeyboardInterrupt, SystemExit, GeneratorExit, the panic
// exception) or a MemoryError. Those are never discarded, replaced or
// wrapped. Runs no Python code. (Both this and discard_ordinary_error run
// on failure paths only: kept out of line, their callers' branches unlikely.)
[[gnu::cold]] bool must_reach_caller(PyObject* exc);
// The same for the pending exception (false when none is pending).
inline bool error_must_pass() { return must_reach_caller(PyErr_Occurred()); }
// Discards the pending exception unless it must reach the caller: true when
// none is pending any more (discarded, or there was none), false when it
// stays pending and the caller must return its failure up. Where a failure
// is passed over on purpose (an optional look-up, a fallback route), this
// is the only way it is discarded.
[[gnu::cold]] bool discard_ordinary_error();

// ValueError with the core error's display text as its one argument.
void set_core_error(const CoreError& e);
// Adds "while processing '{name}'" to the pending exception where the
// interpreter supports exception notes (3.11 and later). A note that cannot
// be added is left out, unless its own failure must reach the caller and
// the pending exception need not: that failure then goes up instead.
void add_argument_note(const char* name);
// TypeError "'{}' object is not an instance of '{}'" (or the failure to read
// the type's name, where it must reach the caller).
void set_not_instance_error(PyObject* obj, const char* expected);
// The text of `obj`'s attribute `attr` up to its first NUL (for an error's
// text), "<unknown>" when it cannot be read or is not a str: false when
// that failure must reach the caller (left pending).
bool attr_text_or_unknown(PyObject* obj, const char* attr, std::string& out);
// d[key] (borrowed), or nullptr, with an error set when the look-up failed
// (PyDict_GetItemString would discard it).
PyObject* dict_item(PyObject* d, const char* key);

// ------------------------------------------------------------ type checks

// The checks of this section answer 1 (yes), 0 (no, every ordinary failure
// included, discarded) or -1 with a pending exception that must reach the
// caller (see discard_ordinary_error).

// Whether the attribute `attr` of `obj` is the text `expected`.
int attr_text_equals(PyObject* obj, const char* attr, const char* expected);
// The same with the attribute's name as a string object (interned: no string is made).
int attr_text_equals(PyObject* obj, PyObject* attr, const char* expected);

// Whether `type` is a type no Python code can have made or altered (a static
// type, or a heap type marked immutable) whose __module__ is `module` (of
// any module without one).
int is_sealed_type(PyObject* type, const char* module = nullptr);

// Whether `type` is numpy's own type `numpy.{attr}`. numpy is never imported
// here (an instance of its types cannot exist unless numpy is loaded): the
// answer is yes only for the very object found under `attr` in the namespace
// of the numpy module in sys.modules, and only when that object is a type no
// Python code can have made or altered (a static or immutable type whose
// module is "numpy"). A name alone is never trusted: a class written in
// Python can call itself anything, and sys.modules can be rewritten. With
// `qualname`, the type's own __qualname__ must also be that text: a rewritten
// numpy module can put another of numpy's types under `attr`. The type is
// kept in `cache` once it has been verified; nothing else is cached.
int is_numpy_type(PyObject* type, const char* attr, PyObject*& cache,
                  const char* qualname = nullptr);

// ------------------------------------------------------------ threads

// Whether the calling thread (holding the lock) is the one that runs the
// interpreter's signal handlers: the main thread of the main interpreter,
// which is the thread that initialised the interpreter (in a forked child,
// the thread that forked). The interpreter's own answer, asked at every call;
// it runs no Python code and cannot fail. Where the interpreter does not
// export it, the process's first thread (or the thread that forked) stands
// in, told by the operating system's thread ids. init_thread_test, at
// import, finds the interpreter's answer (or starts counting forks).
bool runs_signal_handlers();
void init_thread_test();

// ------------------------------------------------------------ version flags

// True on CPython 3.11 and later (read from the running interpreter).
bool py_ge_311();

// ------------------------------------------------------------ argument matching

// The callable's name in argument-matching errors: "{Class}.{method}()",
// "{Class}.__new__()" for a constructor, "{function}()" for a module function
// (cls nullptr). Built only when an error is raised.
struct CallName {
    const char* cls;
    const char* method;
    std::string str() const {
        return cls ? std::string(cls) + "." + method + "()" : std::string(method) + "()";
    }
};

// Matches positional and keyword arguments against a parameter list in the
// interpreter's style and fills `out` (one borrowed reference or nullptr per
// parameter).
// Keyword values follow the positional ones in `args` (the vectorcall form);
// `kwnames` may be nullptr.
bool match_fastcall(const CallName& fname, const SurfaceParam* params, int nparams,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out);
// The same for the tuple-and-dict form (constructors).
bool match_tuple_dict(const CallName& fname, const SurfaceParam* params, int nparams, PyObject* args,
                      PyObject* kwargs, PyObject** out);

// The default value of a parameter, made once from its text and kept.
PyObject* default_object(const SurfaceParam& p);

// ------------------------------------------------------------ scalar conversions

// The interpreter's float conversion (floats, ints, __float__, __index__).
// An exact float cannot fail: its value needs no error check.
inline bool to_double(PyObject* o, double& out) {
    if (Py_TYPE(o) == &PyFloat_Type) {
        out = PyFloat_AsDouble(o);
        return true;
    }
    const double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}
bool to_u64(PyObject* o, std::uint64_t& out);  // index conversion, unsigned 64-bit
bool to_i64(PyObject* o, std::int64_t& out);   // index conversion, signed 64-bit
bool to_u32(PyObject* o, std::uint32_t& out);
bool to_i32(PyObject* o, std::int32_t& out);
bool to_u8(PyObject* o, std::uint8_t& out);
bool to_bool(PyObject* o, bool& out);
bool to_string(PyObject* o, std::string& out);

// One candle from a 6-tuple or a dict; errors carry no argument note.
bool extract_candle(PyObject* o, Candle& out);

PyObject* float_or_none(double v, bool present);
PyObject* new_str(std::string_view s);

// ------------------------------------------------------------ borrow flag

// One word per object: 0 free, > 0 shared borrows, -1 exclusive.
using BorrowFlag = std::intptr_t;

inline bool borrow_mut(BorrowFlag& f) {
    if (f != 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
        return false;
    }
    f = -1;
    return true;
}
inline bool borrow_shared(BorrowFlag& f) {
    if (f < 0) {
        PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
        return false;
    }
    ++f;
    return true;
}

struct MutGuard {
    BorrowFlag& f;
    ~MutGuard() { f = 0; }
};
struct SharedGuard {
    BorrowFlag& f;
    ~SharedGuard() { --f; }
};

// ------------------------------------------------------------ process-wide caches

// Filled when the module is imported, so that no cache is first filled (and the
// interpreter lock released) while a call holds in-place slices; kept for
// that run of the interpreter (binding/lifecycle.hpp).
bool init_caches();
PyObject* array_type();       // array.array
PyObject* array_d_template(); // array('d', [0.0])

}  // namespace tavelo::py
