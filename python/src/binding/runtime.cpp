#include "binding/runtime.hpp"

#include "binding/lifecycle.hpp"
#include "binding/lists.hpp"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

namespace tavelo::py {

// ---------------------------------------------------------------- exceptions

namespace {
Kept g_panic_type;
}

PyObject* panic_exception_type() {
    if (!g_panic_type) {
        // Kept for the run of the interpreter, like the class types.
        g_panic_type.slot() = PyErr_NewException("tavelo._tavelo.PanicException",
                                                 PyExc_BaseException, nullptr);
    }
    return g_panic_type.get();
}

void set_panic(const char* message) {
    PyObject* t = panic_exception_type();
    if (!t) return;  // the creation error stays pending
    PyErr_SetString(t, message);
}

void set_error_from_current_exception() {
    if (foreign_exception_in_flight()) throw;  // the thread is being ended: see guarded()
    try {
        throw;
    } catch (const AllocationFailure& e) {
        PyErr_SetString(PyExc_MemoryError, e.what());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        set_panic(e.what());
    } catch (...) {
        set_panic("unknown internal failure");
    }
}

// ------------------------------------------------------------ entry points

void CallScope::settle_held() {
    while (nrefs_ > 0) {
        PyObject* o = refs_[--nrefs_];
        Py_DECREF(o);
    }
    if (resume_collector_) {
        resume_collector_ = false;
        PyGC_Enable();
    }
}

void release_at_call_end(PyObject* o) {
    if (!o) return;
    CallScope* s = CallScope::current;
    if (s && s->nrefs_ < CallScope::CAPACITY) {
        s->refs_[s->nrefs_++] = o;
        return;
    }
    Py_DECREF(o);
}

void resume_collector_at_call_end() {
    if (CallScope* s = CallScope::current) {
        s->resume_collector_ = true;
        return;
    }
    PyGC_Enable();
}

bool must_reach_caller(PyObject* exc) {
    return exc && (!PyErr_GivenExceptionMatches(exc, PyExc_Exception) ||
                   PyErr_GivenExceptionMatches(exc, PyExc_MemoryError));
}

bool discard_ordinary_error() {
    PyObject* pending = PyErr_Occurred();
    if (!pending) return true;
    if (must_reach_caller(pending)) return false;
    PyErr_Clear();
    return true;
}

void set_core_error(const CoreError& e) {
    std::string text = e.display();
    PyObject* s = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
    if (!s) return;
    PyErr_SetObject(PyExc_ValueError, s);
    Py_DECREF(s);
}

void add_argument_note(const char* name) {
    if (!py_ge_311() || !PyErr_Occurred()) return;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb && value) PyException_SetTraceback(value, tb);
    if (value) {
        std::string note = std::string("while processing '") + name + "'";
        PyObject* r = PyObject_CallMethod(value, "add_note", "s", note.c_str());
        if (r) {
            Py_DECREF(r);
        } else if (error_must_pass() && !must_reach_caller(type)) {
            // The note's own interrupt or allocation failure goes up in place
            // of the ordinary error it was meant for.
            Py_DECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(tb);
            return;
        } else {
            // An ordinary failure of the note, or any beside an error that
            // itself must reach the caller: the error goes up without it.
            PyErr_Clear();
        }
    }
    PyErr_Restore(type, value, tb);
}

bool attr_text_or_unknown(PyObject* obj, const char* attr, std::string& out) {
    out = "<unknown>";
    PyObject* v = PyObject_GetAttrString(obj, attr);
    if (v && PyUnicode_Check(v)) {
        const char* s = PyUnicode_AsUTF8AndSize(v, nullptr);
        if (s) out = s;
    }
    Py_XDECREF(v);
    return discard_ordinary_error();
}

PyObject* dict_item(PyObject* d, const char* key) {
    PyObject* k = PyUnicode_FromString(key);
    if (!k) return nullptr;
    PyObject* v = PyDict_GetItemWithError(d, k);
    Py_DECREF(k);
    return v;
}

void set_not_instance_error(PyObject* obj, const char* expected) {
    // A type's __name__ holds no NUL (the interpreter refuses one).
    std::string name;
    if (!attr_text_or_unknown(reinterpret_cast<PyObject*>(Py_TYPE(obj)), "__name__", name)) return;
    std::string text = "'" + name + "' object is not an instance of '" + expected + "'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
}

// ------------------------------------------------------------ type checks

namespace {
// 0 once an ordinary failure is discarded, -1 when the failure stays pending.
int no_or_failed() { return discard_ordinary_error() ? 0 : -1; }
}  // namespace

int attr_text_equals(PyObject* obj, const char* attr, const char* expected) {
    PyObject* name = PyUnicode_FromString(attr);
    if (!name) return no_or_failed();
    const int eq = attr_text_equals(obj, name, expected);
    Py_DECREF(name);
    return eq;
}

int attr_text_equals(PyObject* obj, PyObject* attr, const char* expected) {
    PyObject* v = PyObject_GetAttr(obj, attr);
    if (!v) return no_or_failed();
    int eq = 0;
    if (PyUnicode_Check(v)) {
        const char* s = PyUnicode_AsUTF8AndSize(v, nullptr);
        eq = s ? std::strcmp(s, expected) == 0 : no_or_failed();
    }
    Py_DECREF(v);
    return eq;
}

namespace {
Kept g_numpy_key;  // "numpy", interned

// The object under `attr` in the namespace of the loaded numpy module
// (borrowed), or nullptr. Plain dict look-ups: no Python code runs and
// nothing is imported. False when a failure must reach the caller.
bool loaded_numpy_attr(const char* attr, PyObject*& out) {
    out = nullptr;
    if (!g_numpy_key) {
        g_numpy_key.slot() = PyUnicode_InternFromString("numpy");
        if (!g_numpy_key) return discard_ordinary_error();
    }
    PyObject* mod = PyDict_GetItemWithError(PyImport_GetModuleDict(), g_numpy_key.get());
    if (!mod || !PyModule_Check(mod)) return discard_ordinary_error();
    PyObject* ns = PyModule_GetDict(mod);
    if (!ns) return discard_ordinary_error();
    out = dict_item(ns, attr);
    return out || discard_ordinary_error();
}
}  // namespace

int is_sealed_type(PyObject* type, const char* module) {
    if (!PyType_Check(type)) return 0;
    const unsigned long flags = PyType_GetFlags(reinterpret_cast<PyTypeObject*>(type));
    if ((flags & Py_TPFLAGS_HEAPTYPE) && !(flags & Py_TPFLAGS_IMMUTABLETYPE)) return 0;
    return module ? attr_text_equals(type, "__module__", module) : 1;
}

int is_numpy_type(PyObject* type, const char* attr, PyObject*& cache, const char* qualname) {
    if (cache) return type == cache;
    PyObject* found = nullptr;
    if (!loaded_numpy_attr(attr, found)) return -1;
    if (type != found) return 0;
    int yes = is_sealed_type(type, "numpy");
    if (yes > 0 && qualname) yes = attr_text_equals(type, "__qualname__", qualname);
    if (yes <= 0) return yes;
    Py_INCREF(type);
    cache = type;  // kept for the run of the interpreter
    return 1;
}

// ------------------------------------------------------------ threads

namespace {
// The interpreter's own answer, _PyOS_IsMainThread(): whether the calling
// thread (holding the lock) is the main thread of the main interpreter, the
// one its signal handlers run on. That is the thread that initialised the
// interpreter (not always the process's first thread: a program can embed
// the interpreter on a thread of its own), or in a forked child the thread
// that forked. It runs no Python code and cannot fail. It is not part of the
// limited API, so it is looked up once, at import, in the image that provides
// the interpreter's functions (the executable or libpython), wherever it is
// exported; nullptr where it is not.
using MainThreadTest = int (*)();
MainThreadTest g_is_main_thread = nullptr;

// `name` in the very image that holds `known`, or nullptr. That image is
// asked first (a host may have loaded libpython without making its symbols
// global), then the global scope; an answer counts only if it comes from the
// same image. The file name that dladdr gives may open another image (the
// main program's is its argv[0], which can name any loaded library, and a
// handle also answers from the libraries it depends on): such an answer
// falls through to the global scope, which the main program heads. Nothing
// is loaded: an image is opened only if it already is.
void* symbol_beside(const void* known, const char* name) {
    Dl_info home{};
    if (::dladdr(known, &home) == 0 || !home.dli_fbase) return nullptr;
    const auto from_home = [&](void* found) {
        Dl_info at{};
        return found && ::dladdr(found, &at) != 0 && at.dli_fbase == home.dli_fbase;
    };
    if (home.dli_fname && home.dli_fname[0]) {
        if (void* image = ::dlopen(home.dli_fname, RTLD_NOLOAD | RTLD_LAZY)) {
            void* found = ::dlsym(image, name);
            if (from_home(found)) return found;  // kept open: the interpreter lives in it
            ::dlclose(image);                    // another image: only the reference taken here goes
        }
    }
    void* found = ::dlsym(RTLD_DEFAULT, name);
    return from_home(found) ? found : nullptr;
}

// Where the interpreter does not export its test: the process's first
// thread, or the thread that forked in a forked child, told by the operating
// system's thread ids, asked once per thread and again after a fork (forks
// are counted by the fork's own child handler, while the child has one
// thread).
std::atomic<unsigned> g_fork_generation{1};
thread_local unsigned t_asked_in = 0;
thread_local bool t_first_thread = false;

void after_fork_in_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

bool first_thread_of_process() {
    if (PyInterpreterState_GetID(PyInterpreterState_Get()) != 0) return false;
    const unsigned gen = g_fork_generation.load(std::memory_order_relaxed);
    if (t_asked_in != gen) {
        // The process's first thread has the process's id as its thread id;
        // in a forked child that is the thread that forked.
        t_first_thread = static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
        t_asked_in = gen;
    }
    return t_first_thread;
}
}  // namespace

void init_thread_test() {
    static const bool found = [] {
        // A limited-API function: its address is in the image that provides the interpreter.
        const void* known = reinterpret_cast<const void*>(&PyErr_CheckSignals);
        g_is_main_thread =
            reinterpret_cast<MainThreadTest>(symbol_beside(known, "_PyOS_IsMainThread"));
        if (!g_is_main_thread) pthread_atfork(nullptr, nullptr, &after_fork_in_child);
        return true;
    }();
    (void)found;
}

bool runs_signal_handlers() {
    // Asked at every call, never kept: a program can end the interpreter and
    // start it again on another thread.
    if (g_is_main_thread) return g_is_main_thread() != 0;
    return first_thread_of_process();
}

// ------------------------------------------------------------ version flags

namespace {
int g_ge_311 = -1;

bool compute_ge_311() {
    // A test-only switch forces the route of interpreters before 3.11.
    const char* force = std::getenv("TAVELO_TEST_BYTES_ROUTE");
    if (force && force[0] == '1') return false;
    // The interpreter's own version text ("3.11.7 (main, ..."), which Python
    // code cannot replace as it can sys.version_info: the answer chooses
    // which of the interpreter's functions the binding calls.
    const char* v = Py_GetVersion();
    char* end = nullptr;
    const long major = std::strtol(v, &end, 10);
    if (end == v || *end != '.') return false;
    const long minor = std::strtol(end + 1, nullptr, 10);
    return (major == 3 && minor >= 11) || major > 3;
}
}  // namespace

bool py_ge_311() {
    if (g_ge_311 < 0) g_ge_311 = compute_ge_311() ? 1 : 0;
    return g_ge_311 == 1;
}

// ------------------------------------------------------------ argument matching

namespace {

std::string quoted_list(const std::vector<const char*>& names) {
    std::string s;
    const std::size_t n = names.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) {
            if (n == 2)
                s += " and ";
            else if (i == n - 1)
                s += ", and ";
            else
                s += ", ";
        }
        s += "'";
        s += names[i];
        s += "'";
    }
    return s;
}

void too_many_positional(const CallName& fname, int nrequired, int nparams, Py_ssize_t given) {
    std::string text = fname.str();
    if (nrequired == nparams)
        text += " takes " + std::to_string(nparams) + " positional arguments but ";
    else
        text += " takes from " + std::to_string(nrequired) + " to " + std::to_string(nparams) +
                " positional arguments but ";
    text += std::to_string(given) + (given == 1 ? " was given" : " were given");
    PyErr_SetString(PyExc_TypeError, text.c_str());
}

bool keyword_index(const SurfaceParam* params, int nparams, PyObject* key, int& index) {
    for (int i = 0; i < nparams; ++i) {
        if (PyUnicode_CompareWithASCIIString(key, params[i].name) == 0) {
            index = i;
            return true;
        }
    }
    if (!discard_ordinary_error()) return false;
    index = -1;
    return true;
}

bool put_keyword(const CallName& fname, const SurfaceParam* params, int nparams, PyObject* key,
                 PyObject* value, PyObject** out) {
    int idx = -1;
    if (!PyUnicode_Check(key)) {
        std::string text = fname.str() + " keywords must be strings";
        PyErr_SetString(PyExc_TypeError, text.c_str());
        return false;
    }
    if (!keyword_index(params, nparams, key, idx)) return false;
    if (idx < 0) {
        const char* k = PyUnicode_AsUTF8AndSize(key, nullptr);
        if (!k) return false;
        std::string text = fname.str() + " got an unexpected keyword argument '" + k + "'";
        PyErr_SetString(PyExc_TypeError, text.c_str());
        return false;
    }
    if (out[idx]) {
        std::string text =
            fname.str() + " got multiple values for argument '" + params[idx].name + "'";
        PyErr_SetString(PyExc_TypeError, text.c_str());
        return false;
    }
    out[idx] = value;
    return true;
}

bool check_missing(const CallName& fname, const SurfaceParam* params, int nparams, PyObject** out) {
    std::vector<const char*> missing;
    for (int i = 0; i < nparams; ++i)
        if (!out[i] && !params[i].default_text) missing.push_back(params[i].name);
    if (missing.empty()) return true;
    std::string text = fname.str() + " missing " + std::to_string(missing.size()) +
                       " required positional argument" + (missing.size() == 1 ? "" : "s") +
                       ": " + quoted_list(missing);
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
}

int required_count(const SurfaceParam* params, int nparams) {
    int r = 0;
    for (int i = 0; i < nparams; ++i)
        if (!params[i].default_text) r = i + 1;
    return r;
}

}  // namespace

bool match_fastcall(const CallName& fname, const SurfaceParam* params, int nparams,
                    PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, PyObject** out) {
    for (int i = 0; i < nparams; ++i) out[i] = nullptr;
    if (nargs > nparams) {
        too_many_positional(fname, required_count(params, nparams), nparams, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
    if (kwnames) {
        const Py_ssize_t nkw = PyTuple_Size(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            if (!put_keyword(fname, params, nparams, PyTuple_GetItem(kwnames, k), args[nargs + k],
                             out))
                return false;
        }
    }
    return check_missing(fname, params, nparams, out);
}

bool match_tuple_dict(const CallName& fname, const SurfaceParam* params, int nparams, PyObject* args,
                      PyObject* kwargs, PyObject** out) {
    for (int i = 0; i < nparams; ++i) out[i] = nullptr;
    const Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
    if (nargs > nparams) {
        too_many_positional(fname, required_count(params, nparams), nparams, nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = PyTuple_GetItem(args, i);
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject *key, *value;
        while (PyDict_Next(kwargs, &pos, &key, &value)) {
            if (!put_keyword(fname, params, nparams, key, value, out)) return false;
        }
    }
    return check_missing(fname, params, nparams, out);
}

namespace {
// The default values, keyed by the text's address: every default text lives
// in the static table. Kept for the run of the interpreter; never destroyed
// (its end can come after the static destructors).
std::unordered_map<const char*, PyObject*>& default_values() {
    static auto* m = new std::unordered_map<const char*, PyObject*>;
    return *m;
}
const bool g_default_values_reset = (register_kept_table([](bool alive) {
                                         auto& m = default_values();
                                         // Emptied before the values go (a release that
                                         // runs a finalizer finds no half-freed entry).
                                         auto values = std::move(m);
                                         m.clear();
                                         if (alive)
                                             for (auto& [text, v] : values) Py_DECREF(v);
                                     }),
                                     true);
}  // namespace

PyObject* default_object(const SurfaceParam& p) {
    auto& cache = default_values();
    auto it = cache.find(p.default_text);
    if (it != cache.end()) return it->second;
    std::string t = p.default_text;
    PyObject* v = nullptr;
    if (t == "None") {
        v = Py_None;
        Py_INCREF(v);
    } else if (t == "True" || t == "False") {
        v = PyBool_FromLong(t == "True");
    } else if (t.find_first_of(".eE") == std::string::npos ||
               (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X'))) {
        v = PyLong_FromString(t.c_str(), nullptr, 10);
    } else {
        PyObject* s = PyUnicode_FromString(t.c_str());
        if (s) {
            v = PyFloat_FromString(s);
            Py_DECREF(s);
        }
    }
    if (!v) return nullptr;
    cache.emplace(p.default_text, v);
    return v;
}

// ------------------------------------------------------------ scalar conversions

namespace {
const char* OUT_OF_RANGE = "out of range integral type conversion attempted";

bool index_ll(PyObject* o, long long& out) {
    PyObject* idx = PyNumber_Index(o);
    if (!idx) return false;
    long long v = PyLong_AsLongLong(idx);
    Py_DECREF(idx);
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
}
}  // namespace

bool to_u64(PyObject* o, std::uint64_t& out) {
    PyObject* idx = PyNumber_Index(o);
    if (!idx) return false;
    unsigned long long v = PyLong_AsUnsignedLongLong(idx);
    Py_DECREF(idx);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool to_i64(PyObject* o, std::int64_t& out) {
    long long v = 0;
    if (!index_ll(o, v)) return false;
    out = v;
    return true;
}

// Like the other narrow conversions, every 64-bit integer outside 0..2^32-1
// (a negative one included) is out of range; only an integer beyond 64 bits
// keeps the interpreter's OverflowError.
bool to_u32(PyObject* o, std::uint32_t& out) {
    PyObject* idx = PyNumber_Index(o);
    if (!idx) return false;
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(idx, &overflow);
    bool beyond_64_bits = false;
    if (overflow > 0) {  // 2^63 and up: still 64 bits while it fits unsigned
        PyLong_AsUnsignedLongLong(idx);
        beyond_64_bits = PyErr_Occurred() != nullptr;
    } else if (overflow < 0) {  // below -2^63: the interpreter's error
        PyLong_AsLongLong(idx);
        beyond_64_bits = true;
    }
    Py_DECREF(idx);
    if (beyond_64_bits || (v == -1 && PyErr_Occurred())) return false;
    if (overflow != 0 || v < 0 || v > 0xFFFFFFFFll) {
        PyErr_SetString(PyExc_OverflowError, OUT_OF_RANGE);
        return false;
    }
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool to_i32(PyObject* o, std::int32_t& out) {
    long long v = 0;
    if (!index_ll(o, v)) return false;
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, OUT_OF_RANGE);
        return false;
    }
    out = static_cast<std::int32_t>(v);
    return true;
}

bool to_u8(PyObject* o, std::uint8_t& out) {
    long long v = 0;
    if (!index_ll(o, v)) return false;
    if (v < 0 || v > 255) {
        PyErr_SetString(PyExc_OverflowError, OUT_OF_RANGE);
        return false;
    }
    out = static_cast<std::uint8_t>(v);
    return true;
}

namespace {
Kept g_numpy_bool_type;

// A numpy boolean scalar (numpy.bool_, named "bool" since numpy 2).
int is_numpy_bool(PyObject* o) {
    return is_numpy_type(reinterpret_cast<PyObject*>(Py_TYPE(o)), "bool_",
                         g_numpy_bool_type.slot());
}

// "'{}' object is not an instance of 'bool'" with the qualified type name.
void set_not_bool_error(PyObject* o) {
    std::string name;
    // The look-up's own failure that must reach the caller goes up.
    if (!attr_text_or_unknown(reinterpret_cast<PyObject*>(Py_TYPE(o)), "__qualname__", name)) return;
    PyErr_SetString(PyExc_TypeError, ("'" + name + "' object is not an instance of 'bool'").c_str());
}
}  // namespace

bool to_bool(PyObject* o, bool& out) {
    if (o == Py_True) {
        out = true;
        return true;
    }
    if (o == Py_False) {
        out = false;
        return true;
    }
    const int numpy_bool = is_numpy_bool(o);
    if (numpy_bool < 0) return false;
    if (numpy_bool) {
        // Read through its __bool__, whose answer must itself be a bool.
        PyObject* r = PyObject_CallMethod(o, "__bool__", nullptr);
        if (r == Py_True || r == Py_False) {
            out = r == Py_True;
            Py_DECREF(r);
            return true;
        }
        Py_XDECREF(r);
        if (!discard_ordinary_error()) return false;
    }
    set_not_bool_error(o);
    return false;
}

bool to_string(PyObject* o, std::string& out) {
    if (!PyUnicode_Check(o)) {
        set_not_instance_error(o, "str");
        return false;
    }
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &len);
    if (!s) return false;
    out.assign(s, static_cast<std::size_t>(len));
    return true;
}

bool sequence_gate(PyObject* o) {
    if (PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return false;
    }
    if (!PySequence_Check(o)) {
        set_not_instance_error(o, "Sequence");
        return false;
    }
    return true;
}

PyObject* float_or_none(double v, bool present) {
    if (!present) Py_RETURN_NONE;
    return PyFloat_FromDouble(v);
}

PyObject* new_str(std::string_view s) {
    return PyUnicode_FromStringAndSize(s.data(), static_cast<Py_ssize_t>(s.size()));
}

// ------------------------------------------------------------ candles

namespace {
const char* CANDLE_SHAPE =
    "candle must be a 6-tuple (open, high, low, close, volume, timestamp) or a dict";

// The validated construction of candle_new, without its Result on the way.
inline bool candle_or_error(double o, double h, double l, double c, double v, std::int64_t ts,
                            Candle& out) {
    if (const char* m = candle_check(o, h, l, c, v)) [[unlikely]] {
        set_core_error(CoreError::invalid_candle(m));
        return false;
    }
    out = Candle{o, h, l, c, v, ts};
    return true;
}

// The dict keys of a candle, interned once a run (at import, by init_caches).
Kept g_candle_keys[6];
const char* const CANDLE_KEY_NAMES[6] = {"open", "high", "low", "close", "volume", "timestamp"};

bool candle_keys() {
    if (g_candle_keys[5]) return true;
    for (int i = 0; i < 6; ++i) {
        if (!g_candle_keys[i])
            g_candle_keys[i].slot() = PyUnicode_InternFromString(CANDLE_KEY_NAMES[i]);
        if (!g_candle_keys[i]) return false;
    }
    return true;
}

// Returns 1 on success, 0 when the key is absent (no error), -1 on error.
int dict_lookup(PyObject* d, int key, PyObject*& value) {
    if (!candle_keys()) return -1;
    value = PyDict_GetItemWithError(d, g_candle_keys[key].get());
    if (value) return 1;
    return PyErr_Occurred() ? -1 : 0;
}
}  // namespace

namespace {
// An exact int converts as the index conversion would, without its detour.
inline bool tuple_timestamp(PyObject* o, std::int64_t& out) {
    if (Py_TYPE(o) != &PyLong_Type) return to_i64(o, out);
    const long long v = PyLong_AsLongLong(o);
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
}
}  // namespace

bool extract_candle(PyObject* obj, Candle& out) {
    if (Py_TYPE(obj) == &PyTuple_Type || PyTuple_Check(obj)) {
        if (PyTuple_Size(obj) == 6) {
            double f[5];
            bool ok = true;
            for (int i = 0; i < 5 && ok; ++i) ok = to_double(PyTuple_GetItem(obj, i), f[i]);
            std::int64_t ts = 0;
            if (ok) ok = tuple_timestamp(PyTuple_GetItem(obj, 5), ts);
            if (ok) return candle_or_error(f[0], f[1], f[2], f[3], f[4], ts, out);
            // An ordinary failure of an item is the shape's TypeError.
            if (!discard_ordinary_error()) return false;
        }
        PyErr_SetString(PyExc_TypeError, CANDLE_SHAPE);
        return false;
    }
    if (PyDict_Check(obj)) {
        std::int64_t ts = 0;
        PyObject* v = nullptr;
        int r = dict_lookup(obj, 5, v);
        if (r < 0) return false;
        if (r == 1) {
            Py_INCREF(v);
            bool ok = to_i64(v, ts);
            Py_DECREF(v);
            if (!ok) return false;
        }
        double f[5];
        for (int i = 0; i < 5; ++i) {
            r = dict_lookup(obj, i, v);
            if (r < 0) return false;
            if (r == 0) {
                std::string text = std::string("candle missing key '") + CANDLE_KEY_NAMES[i] + "'";
                PyErr_SetString(PyExc_ValueError, text.c_str());
                return false;
            }
            Py_INCREF(v);
            bool ok = to_double(v, f[i]);
            Py_DECREF(v);
            if (!ok) return false;
        }
        return candle_or_error(f[0], f[1], f[2], f[3], f[4], ts, out);
    }
    PyErr_SetString(PyExc_TypeError, CANDLE_SHAPE);
    return false;
}

// ------------------------------------------------------------ caches

namespace {
Kept g_array_type;
Kept g_array_template;
}  // namespace

bool init_caches() {
    py_ge_311();
    init_thread_test();
    if (!candle_keys()) return false;
    if (!g_array_type) {
        PyObject* mod = PyImport_ImportModule("array");
        if (!mod) return false;
        g_array_type.slot() = PyObject_GetAttrString(mod, "array");
        Py_DECREF(mod);
        if (!g_array_type) return false;
        // Its buffer_info is read as an address (and the results are written
        // there): only the interpreter's own type, whatever sys.modules holds.
        int own = is_sealed_type(g_array_type.get(), "array");
        if (own > 0) own = attr_text_equals(g_array_type.get(), "__qualname__", "array");
        if (own <= 0) {
            Py_CLEAR(g_array_type.slot());
            if (own == 0)
                PyErr_SetString(PyExc_ImportError, "array.array is not the interpreter's own type");
            return false;
        }
    }
    if (!g_array_template) {
        g_array_template.slot() = PyObject_CallFunction(g_array_type.get(), "s[d]", "d", 0.0);
        if (!g_array_template) return false;
    }
    return panic_exception_type() != nullptr;
}

PyObject* array_type() { return g_array_type.get(); }
PyObject* array_d_template() { return g_array_template.get(); }

}  // namespace tavelo::py
