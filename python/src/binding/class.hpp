// Declaring a Python class: thin templates that adapt one C++ signature to a
// uniform entry point (match the arguments, take the borrow, convert the
// arguments in order, call, convert the result, release on every path).
// Everything else (argument matching and its texts, conversions, type
// creation, docs) lives once in the runtime.
//
// A class's surface (methods, order, docs, text signature, getters, repr
// presence) comes from its row of the surface table; a declaration supplies
// behaviour only, and type creation refuses a declaration that drifts from
// its row.
//
//   TAVELO_CLASS(SMA, Sma) {
//       c.ctor<&Sma::create>();
//       c.method<"update", &Sma::update>();
//       c.batch<"batch", &Sma::batch>();
//       c.common();
//       c.getter<"period", &Sma::period>();
//       c.repr<[](const Sma& s) { return fmt("SMA(period={})", s.period()); }>();
//   }
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "binding/lifecycle.hpp"
#include "binding/runtime.hpp"
#include "binding/series.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo::py {

// ------------------------------------------------------------ class definitions

struct MethodImpl {
    const char* name;
    void* fn;                         // PyCFunction-compatible entry
    int kind;                         // SURFACE_FLAG_*
    const char* length_error = nullptr;  // equal-length text of a column batch
    int arity = -1;                   // parameters the entry converts; -1: hand-written
};

struct GetterImpl {
    const char* name;
    getter fn;
};

struct ClassDef {
    const char* name = nullptr;
    Py_ssize_t basicsize = 0;
    destructor dealloc = nullptr;
    newfunc tp_new = nullptr;
    int ctor_arity = -1;
    reprfunc repr = nullptr;
    std::vector<MethodImpl> methods;
    std::vector<GetterImpl> getters;
    std::vector<PyType_Slot> extra_slots;  // Matrix: length and subscript
    // Filled at type creation.
    const SurfaceClass* row = nullptr;
    // The class's cell: its type, made once per run of the interpreter.
    Kept type;
    // The type's method and getter tables and, before 3.11, its name (the
    // interpreter points into them): built with the first type and shared by
    // the types of later runs.
    std::unique_ptr<PyMethodDef[]> method_table;
    std::unique_ptr<PyGetSetDef[]> getset_table;
    std::string qualname;
};

// Adds a definition to the process-wide list (called during static init).
void register_class_def(ClassDef* def);
// The definition of a type made by this module (slow paths only).
ClassDef* class_def_of(PyTypeObject* type);
// The surface method row of `name` in the class of `self` (slow paths only).
const SurfaceMethod* surface_method_of(PyObject* self, const char* name);
// "{Class}.{method}()".
// The class name of an instance made by this module (slow paths only).
const char* class_name_of(PyObject* self);
const char* length_error_of(PyObject* self, const char* name);
// The class's type object (made on first demand).
PyObject* lazy_class_type(ClassDef* def);
// Default release of an instance: drop the state (done by the caller), free
// the memory and the reference to the type.
void free_instance(PyObject* self);

template <std::size_t N>
struct FixedStr {
    char s[N];
    constexpr FixedStr(const char (&a)[N]) {
        for (std::size_t i = 0; i < N; ++i) s[i] = a[i];
    }
    constexpr const char* c_str() const { return s; }
};

// ------------------------------------------------------------ object layout

template <class State>
struct Obj {
    PyObject_HEAD
    State state;
    BorrowFlag borrow;
};

template <class State>
inline Obj<State>* as_obj(PyObject* self) {
    return reinterpret_cast<Obj<State>*>(self);
}

// ------------------------------------------------------------ signature traits

template <class F>
struct fn_traits;

template <class R, class C, class... A>
struct fn_traits<R (C::*)(A...)> {
    using ret = R;
    using self = C;
    static constexpr bool mut = true;
    using args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct fn_traits<R (C::*)(A...) const> {
    using ret = R;
    using self = C;
    static constexpr bool mut = false;
    using args = std::tuple<A...>;
};
template <class R, class C, class... A>
struct fn_traits<R (C::*)(A...) noexcept> : fn_traits<R (C::*)(A...)> {};
template <class R, class C, class... A>
struct fn_traits<R (C::*)(A...) const noexcept> : fn_traits<R (C::*)(A...) const> {};

// Free functions and lambdas whose first parameter is the state.
template <class R, class C, class... A>
struct fn_traits<R (*)(C&, A...)> {
    using ret = R;
    using self = std::remove_const_t<C>;
    static constexpr bool mut = !std::is_const_v<C>;
    using args = std::tuple<A...>;
};

template <class F>
    requires requires { &F::operator(); }
struct fn_traits<F> : fn_traits<decltype(+std::declval<F>())> {};

// Constructors: Result<State>(params...).
template <class F>
struct ctor_traits;
template <class R, class... A>
struct ctor_traits<R (*)(A...)> {
    using ret = R;
    using args = std::tuple<A...>;
};
template <class F>
    requires requires { &F::operator(); }
struct ctor_traits<F> : ctor_traits<decltype(+std::declval<F>())> {};

// The call into a class's own C++ work. A measurement build (TAVELO_MEASURE_CORE,
// made by scripts/bench-instructions) keeps it out of line, so that an
// instruction count can tell that work from the binding's around it.
#ifdef TAVELO_MEASURE_CORE
#define TAVELO_CORE_CALL [[gnu::noinline]]
#else
#define TAVELO_CORE_CALL inline
#endif

template <auto F, class Self, class... A>
TAVELO_CORE_CALL decltype(auto) invoke_on(Self& self, A&&... a) {
    if constexpr (std::is_member_function_pointer_v<decltype(F)>)
        return (self.*F)(std::forward<A>(a)...);
    else
        return F(self, std::forward<A>(a)...);
}

// ------------------------------------------------------------ argument converters

template <class T>
struct ArgConv;

template <>
struct ArgConv<double> {
    static constexpr bool note = true;
    double v = 0.0;
    bool load(PyObject* o) { return to_double(o, v); }
    double get() const { return v; }
};
template <>
struct ArgConv<std::uint64_t> {
    static constexpr bool note = true;
    std::uint64_t v = 0;
    bool load(PyObject* o) { return to_u64(o, v); }
    std::uint64_t get() const { return v; }
};
template <>
struct ArgConv<std::int64_t> {
    static constexpr bool note = true;
    std::int64_t v = 0;
    bool load(PyObject* o) { return to_i64(o, v); }
    std::int64_t get() const { return v; }
};
template <>
struct ArgConv<std::uint32_t> {
    static constexpr bool note = true;
    std::uint32_t v = 0;
    bool load(PyObject* o) { return to_u32(o, v); }
    std::uint32_t get() const { return v; }
};
template <>
struct ArgConv<std::int32_t> {
    static constexpr bool note = true;
    std::int32_t v = 0;
    bool load(PyObject* o) { return to_i32(o, v); }
    std::int32_t get() const { return v; }
};
template <>
struct ArgConv<std::uint8_t> {
    static constexpr bool note = true;
    std::uint8_t v = 0;
    bool load(PyObject* o) { return to_u8(o, v); }
    std::uint8_t get() const { return v; }
};
template <>
struct ArgConv<bool> {
    static constexpr bool note = true;
    bool v = false;
    bool load(PyObject* o) { return to_bool(o, v); }
    bool get() const { return v; }
};
template <>
struct ArgConv<std::string> {
    static constexpr bool note = true;
    std::string v;
    bool load(PyObject* o) { return to_string(o, v); }
    const std::string& get() const { return v; }
};
template <>
struct ArgConv<Candle> {
    static constexpr bool note = false;  // candle errors carry no argument note
    Candle v;
    bool load(PyObject* o) { return extract_candle(o, v); }
    const Candle& get() const { return v; }
};
template <class T>
struct ArgConv<std::optional<T>> {
    static constexpr bool note = ArgConv<T>::note;
    ArgConv<T> inner;
    bool none = true;
    bool load(PyObject* o) {
        if (o == Py_None) return true;
        none = false;
        return inner.load(o);
    }
    std::optional<T> get() const {
        if (none) return std::nullopt;
        return inner.get();
    }
};
template <class T>
struct ArgConv<const T&> : ArgConv<T> {};
template <class T>
struct ArgConv<T&&> : ArgConv<T> {};

// ------------------------------------------------------------ result converters

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <>
struct is_optional<OptDouble> : std::true_type {};
template <class T>
struct is_result : std::false_type {};
template <class T>
struct is_result<Result<T>> : std::true_type {};
template <class T>
struct is_array : std::false_type {};
template <std::size_t N>
struct is_array<std::array<double, N>> : std::true_type {};

template <class T>
struct is_tuple_like : std::false_type {};
template <class... A>
struct is_tuple_like<std::tuple<A...>> : std::true_type {};
template <class A, class B>
struct is_tuple_like<std::pair<A, B>> : std::true_type {};

template <class T>
PyObject* to_py(T&& v);

// A std::tuple or std::pair becomes a Python tuple of the converted items.
template <class Tup>
PyObject* tuple_to_py(const Tup& v) {
    constexpr std::size_t N = std::tuple_size_v<Tup>;
    PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(N));
    if (!t) return nullptr;
    bool ok = true;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((ok = ok && [&] {
              PyObject* item = to_py(std::get<I>(v));
              if (!item) return false;
              PyTuple_SetItem(t, static_cast<Py_ssize_t>(I), item);
              return true;
          }()),
         ...);
    }(std::make_index_sequence<N>{});
    if (!ok) {
        Py_DECREF(t);
        return nullptr;
    }
    return t;
}

template <class T>
PyObject* to_py(T&& v) {
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_same_v<U, bool>) {
        return PyBool_FromLong(v ? 1 : 0);
    } else if constexpr (std::is_same_v<U, double>) {
        return PyFloat_FromDouble(v);
    } else if constexpr (std::is_integral_v<U> && std::is_unsigned_v<U>) {
        return PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(v));
    } else if constexpr (std::is_integral_v<U>) {
        return PyLong_FromLongLong(static_cast<long long>(v));
    } else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, std::string> ||
                         std::is_same_v<U, std::string_view>) {
        return new_str(v);
    } else if constexpr (std::is_same_v<U, PyObject*>) {
        return v;
    } else if constexpr (is_optional<U>::value) {
        if (!v) Py_RETURN_NONE;
        return to_py(*v);
    } else if constexpr (is_result<U>::value) {
        if (!v) {
            set_core_error(v.error());
            return nullptr;
        }
        if constexpr (std::is_void_v<typename U::value_type>) {
            Py_RETURN_NONE;
        } else {
            return to_py(std::move(*v));
        }
    } else if constexpr (is_tuple_like<U>::value) {
        return tuple_to_py(v);
    } else if constexpr (is_array<U>::value) {
        PyObject* t = PyTuple_New(static_cast<Py_ssize_t>(v.size()));
        if (!t) return nullptr;
        for (std::size_t i = 0; i < v.size(); ++i) {
            PyObject* f = PyFloat_FromDouble(v[i]);
            if (!f) {
                Py_DECREF(t);
                return nullptr;
            }
            PyTuple_SetItem(t, static_cast<Py_ssize_t>(i), f);
        }
        return t;
    } else {
        static_assert(sizeof(U) == 0, "no Python conversion for this result type");
    }
}

// ------------------------------------------------------------ entry points

template <class State, bool Mut>
struct BorrowScope;
template <class State>
struct BorrowScope<State, true> {
    static bool take(Obj<State>* o) { return borrow_mut(o->borrow); }
    static void give(Obj<State>* o) { o->borrow = 0; }
};
template <class State>
struct BorrowScope<State, false> {
    static bool take(Obj<State>* o) { return borrow_shared(o->borrow); }
    static void give(Obj<State>* o) { --o->borrow; }
};

// Takes the object's borrow (exclusive or shared) and gives it back on every path.
template <class State, bool Mut>
struct Borrowed {
    Obj<State>* o;
    bool ok;
    explicit Borrowed(Obj<State>* obj) : o(obj), ok(BorrowScope<State, Mut>::take(obj)) {}
    ~Borrowed() {
        if (ok) BorrowScope<State, Mut>::give(o);
    }
    Borrowed(const Borrowed&) = delete;
    Borrowed& operator=(const Borrowed&) = delete;
};

template <class Conv>
inline bool load_arg(Conv& c, PyObject* o, PyObject* self, const char* method, int index,
                     bool is_ctor) {
    if (c.load(o)) return true;
    if constexpr (Conv::note) {
        const SurfaceParam* params = nullptr;
        if (is_ctor) {
            ClassDef* d = class_def_of(reinterpret_cast<PyTypeObject*>(self));
            if (d && d->row) params = d->row->ctor_params;
        } else if (const SurfaceMethod* m = surface_method_of(self, method)) {
            params = m->params;
        }
        if (params) add_argument_note(params[index].name);
    }
    return false;
}

// Gathers the arguments of a method with parameters: the fast path takes N
// positional arguments as they are; everything else goes through matching.
template <std::size_t N>
inline bool gather(PyObject* self, const char* method, PyObject* const* args, Py_ssize_t nargs,
                   PyObject* kwnames, std::array<PyObject*, N>& out) {
    if (kwnames == nullptr && nargs == static_cast<Py_ssize_t>(N)) {
        for (std::size_t i = 0; i < N; ++i) out[i] = args[i];
        return true;
    }
    const SurfaceMethod* m = surface_method_of(self, method);
    const CallName fname{class_name_of(self), method};
    if (!m || m->nparams != static_cast<int>(N)) {
        set_panic("method parameters disagree with the surface table");
        return false;
    }
    PyObject* tmp[N ? N : 1];
    if (!match_fastcall(fname, m->params, m->nparams, args, nargs, kwnames, tmp))
        return false;
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = tmp[i];
        if (!out[i]) {
            set_panic("a required argument is missing after matching");
            return false;
        }
    }
    return true;
}

// Converts the first NC arguments as float columns, in parameter order; a
// failure gains the note naming its parameter and ends the call.
template <std::size_t NC, std::size_t NR>
bool extract_columns(PyObject* self, const char* method, const std::array<PyObject*, NR>& raw,
                     std::array<PriceInput, NC>& cols) {
    static_assert(NC <= NR);
    for (std::size_t i = 0; i < NC; ++i) {
        if (!cols[i].extract(raw[i], nullptr)) {
            if (const SurfaceMethod* m = surface_method_of(self, method))
                add_argument_note(m->params[i].name);
            return false;
        }
    }
    return true;
}

// Makes every fallback copy and compares the lengths: unequal ones raise the
// class's ValueError text. The values are read later, with read_columns.
// `length_error` is the text, or a callable that finds it (only when needed).
template <std::size_t NC, class Text>
bool prepare_columns(std::array<PriceInput, NC>& cols, Text length_error, std::size_t& n) {
    for (auto& c : cols)
        if (!c.prepare()) return false;
    n = cols[0].size();
    for (std::size_t i = 1; i < NC; ++i) {
        if (cols[i].size() != n) {
            const char* text = nullptr;
            if constexpr (std::is_invocable_v<Text>)
                text = length_error();
            else
                text = length_error;
            PyErr_SetString(PyExc_ValueError, text ? text : "columns must be equal length");
            return false;
        }
    }
    return true;
}

// Runs an entry's body: a member function of the state (core code, which
// holds nothing for the call, nor do the argument and result converters)
// needs no call scope; anything else (a lambda of the binding) gets one.
template <auto F, class Body>
[[gnu::always_inline]] inline PyObject* guarded_entry(Body&& body) {
    if constexpr (std::is_member_function_pointer_v<decltype(F)>)
        return guarded_bare<PyObject*>(nullptr, std::forward<Body>(body));
    else
        return guarded<PyObject*>(nullptr, std::forward<Body>(body));
}

// The body of a method with arguments, once its N arguments are gathered:
// take the borrow, convert the arguments in order, call, convert the result.
template <FixedStr Name, auto F>
[[gnu::always_inline]] inline PyObject* fastcall_body(PyObject* self, PyObject* const* raw) {
    using T = fn_traits<decltype(F)>;
    using State = typename T::self;
    using Args = typename T::args;
    constexpr std::size_t N = std::tuple_size_v<Args>;
    auto* o = as_obj<State>(self);
    return guarded_entry<F>([&]() __attribute__((always_inline)) -> PyObject* {
        Borrowed<State, T::mut> borrow(o);
        if (!borrow.ok) return nullptr;
        return [&]<std::size_t... I>(std::index_sequence<I...>)
                   __attribute__((always_inline)) -> PyObject* {
            std::tuple<ArgConv<std::tuple_element_t<I, Args>>...> conv;
            bool ok = true;
            ((ok = ok && load_arg(std::get<I>(conv), raw[I], self, Name.c_str(),
                                  static_cast<int>(I), false)),
             ...);
            if (!ok) return nullptr;
            if constexpr (std::is_void_v<typename T::ret>) {
                invoke_on<F>(o->state, std::get<I>(conv).get()...);
                Py_RETURN_NONE;
            } else {
                return to_py(invoke_on<F>(o->state, std::get<I>(conv).get()...));
            }
        }(std::make_index_sequence<N>{});
    });
}

// Keywords or another count of positional arguments: matched against the
// method's parameters first (kept out of the common path).
template <FixedStr Name, auto F>
[[gnu::noinline, gnu::cold]] PyObject* fastcall_matched(PyObject* self, PyObject* const* args,
                                                        Py_ssize_t nargs, PyObject* kwnames) {
    constexpr std::size_t N = std::tuple_size_v<typename fn_traits<decltype(F)>::args>;
    return guarded_bare<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, N> raw{};
        if (!gather<N>(self, Name.c_str(), args, nargs, kwnames, raw)) return nullptr;
        return fastcall_body<Name, F>(self, raw.data());
    });
}

// A method with arguments: update(value), update(candle), ... N positional
// arguments are used as they are.
template <FixedStr Name, auto F>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
    constexpr std::size_t N = std::tuple_size_v<typename fn_traits<decltype(F)>::args>;
    if (kwnames == nullptr && nargs == static_cast<Py_ssize_t>(N)) [[likely]]
        return fastcall_body<Name, F>(self, args);
    return fastcall_matched<Name, F>(self, args, nargs, kwnames);
}

// A method without arguments: reset, name, is_ready, warmup_period, ...
template <auto F>
PyObject* noargs_entry(PyObject* self, PyObject*) {
    using T = fn_traits<decltype(F)>;
    using State = typename T::self;
    auto* o = as_obj<State>(self);
    return guarded_entry<F>([&]() __attribute__((always_inline)) -> PyObject* {
        Borrowed<State, T::mut> borrow(o);
        if (!borrow.ok) return nullptr;
        if constexpr (std::is_void_v<typename T::ret>) {
            invoke_on<F>(o->state);
            Py_RETURN_NONE;
        } else {
            return to_py(invoke_on<F>(o->state));
        }
    });
}

template <auto F>
PyObject* getter_entry(PyObject* self, void*) {
    using T = fn_traits<decltype(F)>;
    using State = typename T::self;
    auto* o = as_obj<State>(self);
    return guarded_entry<F>([&]() __attribute__((always_inline)) -> PyObject* {
        if (!borrow_shared(o->borrow)) return nullptr;
        SharedGuard g{o->borrow};
        return to_py(invoke_on<F>(o->state));
    });
}

template <auto F>
PyObject* repr_entry(PyObject* self) {
    return getter_entry<F>(self, nullptr);
}

// Makes an instance of `type` owning `state` (moved in).
template <class State>
PyObject* new_instance(PyTypeObject* type, State&& state) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (!self) return nullptr;
    auto* o = as_obj<State>(self);
    new (&o->state) State(std::move(state));
    o->borrow = 0;
    return self;
}

template <class State>
void dealloc_entry(PyObject* self) {
    const bool destroyed = guarded_bare(false, [&] {
        as_obj<State>(self)->state.~State();
        return true;
    });
    if (!destroyed) PyErr_WriteUnraisable(self);
    free_instance(self);
}

// Strong references released at the end of a call.
template <std::size_t N>
struct HeldArgs {
    PyObject* refs[N ? N : 1] = {};
    HeldArgs() = default;
    HeldArgs(const HeldArgs&) = delete;
    HeldArgs& operator=(const HeldArgs&) = delete;
    ~HeldArgs() {
        for (PyObject* r : refs) release_at_call_end(r);
    }
};

// The constructor: converts the arguments of the class's text signature in
// order, runs the state's validated construction, then allocates the object.
template <auto F>
PyObject* ctor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    using T = ctor_traits<decltype(F)>;
    using R = typename T::ret;
    using Args = typename T::args;
    constexpr std::size_t N = std::tuple_size_v<Args>;
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        ClassDef* d = class_def_of(type);
        if (!d || !d->row) {
            set_panic("constructor of an unregistered class");
            return nullptr;
        }
        if (d->row->nctor_params != static_cast<int>(N)) {
            set_panic("constructor parameters disagree with the surface table");
            return nullptr;
        }
        PyObject* raw[N ? N : 1] = {};
        const CallName fname{d->name, "__new__"};
        if (!match_tuple_dict(fname, d->row->ctor_params, static_cast<int>(N), args,
                              kwargs, raw))
            return nullptr;
        // Strong references while the arguments convert: a value borrowed from
        // the keyword dict must outlive the conversions before it, which can
        // run Python code.
        HeldArgs<N> held;
        for (std::size_t i = 0; i < N; ++i) {
            if (!raw[i]) {
                raw[i] = default_object(d->row->ctor_params[i]);
                if (!raw[i]) return nullptr;
            }
            Py_INCREF(raw[i]);
            held.refs[i] = raw[i];
        }
        return [&]<std::size_t... I>(std::index_sequence<I...>) -> PyObject* {
            std::tuple<ArgConv<std::tuple_element_t<I, Args>>...> conv;
            bool ok = true;
            ((ok = ok && load_arg(std::get<I>(conv), raw[I], reinterpret_cast<PyObject*>(type),
                                  "__new__", static_cast<int>(I), true)),
             ...);
            if (!ok) return nullptr;
            R made = F(std::get<I>(conv).get()...);
            if (!made) {
                set_core_error(made.error());
                return nullptr;
            }
            return new_instance(type, std::move(*made));
        }(std::make_index_sequence<N>{});
    });
}

// A column batch: F(State&, span<const double> col..., span<double> out) with
// `void` or `Result<void>`; K output values per input (1: array('d'), else a
// Matrix of n rows and K columns). Columns are converted in parameter order;
// unequal lengths raise the class's own ValueError text.
// Check, when given, sees the columns before the output is made and answers
// nullptr or the text of a plain ValueError that refuses the whole input.
template <FixedStr Name, auto F, int K = 1, auto Check = nullptr>
PyObject* batch_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames) {
    using T = fn_traits<decltype(F)>;
    using State = typename T::self;
    constexpr std::size_t NC = std::tuple_size_v<typename T::args> - 1;
    static_assert(NC >= 1, "a batch takes at least one column");
    auto* o = as_obj<State>(self);
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, NC> raw{};
        if (!gather<NC>(self, Name.c_str(), args, nargs, kwnames, raw)) return nullptr;
        Borrowed<State, T::mut> borrow(o);
        if (!borrow.ok) return nullptr;
        std::array<PriceInput, NC> cols;
        if (!extract_columns(self, Name.c_str(), raw, cols)) return nullptr;
        std::size_t n = 0;
        if (!prepare_columns(cols, [self] { return length_error_of(self, Name.c_str()); }, n))
            return nullptr;
        std::array<std::span<const double>, NC> sl;
        if constexpr (!std::is_same_v<decltype(Check), std::nullptr_t>) {
            if (!read_columns(cols, sl)) return nullptr;
            const char* refused = [&]<std::size_t... I>(std::index_sequence<I...>) {
                return Check(sl[I]...);
            }(std::make_index_sequence<NC>{});
            if (refused) {
                PyErr_SetString(PyExc_ValueError, refused);
                return nullptr;
            }
        }
        // Feeds rows [at, at + count) of the columns read, their results
        // into `dst`; false with the batch's error set.
        auto feed = [&](std::size_t at, std::size_t count, std::span<double> dst) -> bool {
            return [&]<std::size_t... I>(std::index_sequence<I...>) -> bool {
                if constexpr (std::is_void_v<typename T::ret>) {
                    invoke_on<F>(o->state, sl[I].subspan(at, count)..., dst);
                    return true;
                } else {
                    auto r = invoke_on<F>(o->state, sl[I].subspan(at, count)..., dst);
                    if (!r) {
                        set_core_error(r.error());
                        return false;
                    }
                    return true;
                }
            }(std::make_index_sequence<NC>{});
        };
        // Called once the result exists: the call's last Python call is behind.
        auto run = [&](auto& result) -> bool {
            bool ran_python = false;
            if (!read_columns(cols, sl, &ran_python)) return false;
            std::span<double> out;
            if constexpr (K == 1) {
                // A copy made just now ran Python code: read the result's address again.
                if (ran_python && !result.refresh()) return false;
                out = result.data();
            } else {
                out = std::span<double>(result);
            }
            return feed(0, n, out);
        };
        if constexpr (K == 1) {
            OutputArray out;
            if (!out.alloc(n, Name.c_str())) return nullptr;
            if (!run(out) || !check_written(out.data())) return nullptr;
            return out.finish();
        } else {
            // Not filled: the batch writes all n * K values (a failed one
            // frees them unseen).
            std::unique_ptr<double[]> data = fresh_values(n, static_cast<std::size_t>(K), Name.c_str());
            const std::size_t count = n * static_cast<std::size_t>(K);
            std::span<double> values(data.get(), count);
            if (!run(values) || !check_written(values)) return nullptr;
            return matrix_new(std::move(data), n, static_cast<std::uint64_t>(K));
        }
    });
}

// ------------------------------------------------------------ the builder

template <class State>
class ClassBuilder {
public:
    explicit ClassBuilder(ClassDef& d) : d_(d) {
        d_.basicsize = static_cast<Py_ssize_t>(sizeof(Obj<State>));
        d_.dealloc = &dealloc_entry<State>;
    }

    template <auto F>
    void ctor() {
        d_.tp_new = &ctor_entry<F>;
        d_.ctor_arity = static_cast<int>(std::tuple_size_v<typename ctor_traits<decltype(F)>::args>);
    }
    template <FixedStr Name, auto F>
    void method() {
        constexpr int n = std::tuple_size_v<typename fn_traits<decltype(F)>::args>;
        if constexpr (n == 0)
            add(Name.c_str(), reinterpret_cast<void*>(&noargs_entry<F>), SURFACE_FLAG_NOARGS,
                nullptr, 0);
        else
            add(Name.c_str(), reinterpret_cast<void*>(&fastcall_entry<Name, F>),
                SURFACE_FLAG_ARGS, nullptr, n);
    }
    template <FixedStr Name, auto F, int K = 1, auto Check = nullptr>
    void batch(const char* length_error = nullptr) {
        constexpr int n = std::tuple_size_v<typename fn_traits<decltype(F)>::args> - 1;
        add(Name.c_str(), reinterpret_cast<void*>(&batch_entry<Name, F, K, Check>),
            SURFACE_FLAG_ARGS, length_error, n);
    }
    // A hand-written entry (METH_FASTCALL | METH_KEYWORDS or METH_NOARGS form).
    void raw(const char* name, void* fn, int kind) { add(name, fn, kind); }

    // reset, name, is_ready, warmup_period of the indicator contract.
    void common() {
        method<"reset", &State::reset>();
        method<"name", &State::name>();
        method<"is_ready", &State::is_ready>();
        method<"warmup_period", &State::warmup_period>();
    }
    template <FixedStr Name, auto F>
    void getter() {
        d_.getters.push_back({Name.c_str(), &getter_entry<F>});
    }
    template <auto F>
    void repr() {
        d_.repr = &repr_entry<F>;
    }
    ClassDef& def() { return d_; }

private:
    void add(const char* name, void* fn, int kind, const char* length_error = nullptr,
             int arity = -1) {
        d_.methods.push_back({name, fn, kind, length_error, arity});
    }
    ClassDef& d_;
};

// Registers a class definition during static initialisation.
// The definition is never destroyed: the interpreter can finalize (and free
// the types that point into it) after the module's static destructors ran.
template <class State>
struct ClassRegistration {
    ClassDef& def = *new ClassDef;
    template <class Body>
    ClassRegistration(const char* name, Body body) {
        def.name = name;
        ClassBuilder<State> c(def);
        body(c);
        register_class_def(&def);
    }
};

#define TAVELO_CONCAT2(a, b) a##b
#define TAVELO_CONCAT(a, b) TAVELO_CONCAT2(a, b)
#define TAVELO_CLASS(PYNAME, STATE)                                                      \
    static void TAVELO_CONCAT(tavelo_declare_, PYNAME)(::tavelo::py::ClassBuilder<STATE> & c); \
    static ::tavelo::py::ClassRegistration<STATE> TAVELO_CONCAT(tavelo_reg_, PYNAME)(      \
        #PYNAME, [](::tavelo::py::ClassBuilder<STATE>& c) {                              \
            TAVELO_CONCAT(tavelo_declare_, PYNAME)(c);                                   \
        });                                                                              \
    static void TAVELO_CONCAT(tavelo_declare_, PYNAME)(::tavelo::py::ClassBuilder<STATE> & c)

}  // namespace tavelo::py
