#include "binding/series.hpp"

#include "binding/lifecycle.hpp"
#include "binding/lists.hpp"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace tavelo::py {

namespace {

Kept g_ndarray_type;

// Interned attribute and method names: a look-up by an interned name hits the
// type's attribute cache and makes no string.
struct Names {
    Kept ndim;
    Kept itemsize;
    Kept format;
    Kept typecode;
    Kept buffer_info;
    Kept frombytes;
    Kept array;  // __array__
    Kept array_interface;  // __array_interface__
    Kept shape;
    Kept dtype;
    Kept kind;
    Kept str;
};
Names g_names;

}  // namespace

bool intern_names() {
    if (g_names.frombytes) return true;
    const std::pair<Kept*, const char*> all[] = {
        {&g_names.ndim, "ndim"},
        {&g_names.itemsize, "itemsize"},
        {&g_names.format, "format"},
        {&g_names.typecode, "typecode"},
        {&g_names.buffer_info, "buffer_info"},
        {&g_names.frombytes, "frombytes"},
        {&g_names.array, "__array__"},
        {&g_names.array_interface, "__array_interface__"},
        {&g_names.shape, "shape"},
        {&g_names.dtype, "dtype"},
        {&g_names.kind, "kind"},
        {&g_names.str, "str"},
    };
    for (const auto& [kept, text] : all) {
        if (*kept) continue;
        kept->slot() = PyUnicode_InternFromString(text);
        if (!*kept) return false;
    }
    return true;
}

namespace {

// obj.method() by an interned name.
PyObject* call_method0(PyObject* obj, PyObject* name) {
    return PyObject_CallMethodObjArgs(obj, name, nullptr);
}

// Its memory is read in place: numpy's array type itself, by name as well.
int is_numpy_ndarray(PyObject* type) {
    return is_numpy_type(type, "ndarray", g_ndarray_type.slot(), "ndarray");
}

bool is_exact_array(PyObject* obj) {
    return array_type() && reinterpret_cast<PyObject*>(Py_TYPE(obj)) == array_type();
}

// obj.__array__(), looked up on the object and called with no arguments, as
// numpy.asarray(obj) does: 1 with `out` a new reference, 0 when the object
// has no attribute of that name (an AttributeError, discarded), -1 with any
// other failure of the look-up or of the call, which reaches the caller as
// it was raised.
int call_array_method(PyObject* obj, PyObject*& out) {
    out = nullptr;
    PyObject* method = PyObject_GetAttr(obj, g_names.array.get());
    if (!method)
        return PyErr_ExceptionMatches(PyExc_AttributeError) && discard_ordinary_error() ? 0 : -1;
    out = PyObject_CallNoArgs(method);
    Py_DECREF(method);
    return out ? 1 : -1;
}

enum class Elem { None, Float, Signed, Unsigned };

Elem parse_buffer_format(const char* fmt, Py_ssize_t itemsize) {
    std::size_t len = std::strlen(fmt);
    char code;
    if (len == 1) {
        code = fmt[0];
    } else if (len == 2 && (fmt[0] == '<' || fmt[0] == '=' || fmt[0] == '@')) {
        code = fmt[1];
    } else {
        return Elem::None;
    }
    if (code == 'd' || code == 'f') return (itemsize == 4 || itemsize == 8) ? Elem::Float : Elem::None;
    bool size_ok = itemsize == 1 || itemsize == 2 || itemsize == 4 || itemsize == 8;
    if (std::strchr("bhilnq", code)) return size_ok ? Elem::Signed : Elem::None;
    if (std::strchr("BHILNQ", code)) return size_ok ? Elem::Unsigned : Elem::None;
    return Elem::None;
}

struct Probe {
    PyObject* bytes = nullptr;  // owned
    Elem kind = Elem::None;
    Py_ssize_t itemsize = 0;
    bool failed = false;  // a failure that must reach the caller is pending (no bytes)
};

// Ends a probe at a failure: an ordinary one means "no usable buffer" and
// is discarded; one that must reach the caller stays pending.
Probe& probe_failed(Probe& p) {
    Py_CLEAR(p.bytes);
    p.kind = Elem::None;
    p.failed = !discard_ordinary_error();
    return p;
}

// The buffer protocol, part of the stable ABI from 3.11 on: found at run
// time on those interpreters (the module keeps to the 3.10 ABI, which lacks
// it), else absent and the memoryview's attributes serve. The structure is
// the stable ABI's Py_buffer.
struct BufferView {
    void* buf;
    PyObject* obj;
    Py_ssize_t len;
    Py_ssize_t itemsize;
    int readonly;
    int ndim;
    char* format;
    Py_ssize_t* shape;
    Py_ssize_t* strides;
    Py_ssize_t* suboffsets;
    void* internal;
};
struct BufferApi {
    int (*get)(PyObject*, BufferView*, int);
    void (*release)(BufferView*);
    int (*to_contiguous)(void*, const BufferView*, Py_ssize_t, char);
};
constexpr int BUF_SIMPLE = 0;
constexpr int BUF_FULL_RO = 0x011c;  // PyBUF_INDIRECT | PyBUF_FORMAT, as a memoryview asks
constexpr int BUF_RECORDS_RO = 0x001c;  // PyBUF_STRIDES | PyBUF_FORMAT

const BufferApi* buffer_api() {
    static const BufferApi* api = []() -> const BufferApi* {
        if (!py_ge_311()) return nullptr;
        static BufferApi a;
        a.get = reinterpret_cast<decltype(a.get)>(::dlsym(RTLD_DEFAULT, "PyObject_GetBuffer"));
        a.release = reinterpret_cast<decltype(a.release)>(::dlsym(RTLD_DEFAULT, "PyBuffer_Release"));
        a.to_contiguous = reinterpret_cast<decltype(a.to_contiguous)>(
            ::dlsym(RTLD_DEFAULT, "PyBuffer_ToContiguous"));
        return a.get && a.release && a.to_contiguous ? &a : nullptr;
    }();
    return api;
}

// The bytes of a one-dimensional view in C order (memoryview.tobytes()), or
// nullptr with an error set.
PyObject* view_bytes(const BufferApi& api, const BufferView& v) {
    PyObject* b = PyBytes_FromStringAndSize(nullptr, v.len);
    if (!b) return nullptr;
    char* d = PyBytes_AsString(b);
    const bool plain = !v.suboffsets && (!v.strides || v.strides[0] == v.itemsize);
    if (plain) {
        if (v.len) std::memcpy(d, v.buf, static_cast<std::size_t>(v.len));
    } else if (api.to_contiguous(d, &v, v.len, 'C') < 0) {
        Py_DECREF(b);
        return nullptr;
    }
    return b;
}

Probe probe_view(PyObject* obj, const BufferApi& api) {
    Probe p;
    BufferView v{};
    if (api.get(obj, &v, BUF_FULL_RO) < 0) return probe_failed(p);
    Elem kind = Elem::None;
    if (v.ndim == 1 && v.itemsize >= 0) kind = parse_buffer_format(v.format ? v.format : "B", v.itemsize);
    bool copied = true;
    if (kind != Elem::None) {
        // A copy that fails with MemoryError ends the call: the object is
        // not read a second way.
        PyObject* b = view_bytes(api, v);
        copied = b != nullptr;
        if (b) {
            p.bytes = b;
            p.kind = kind;
            p.itemsize = v.itemsize;
        }
    }
    api.release(&v);
    return copied ? p : probe_failed(p);
}

// A one-dimensional numeric buffer of the object, copied out (the bytes of
// memoryview(obj).tobytes()); an ordinary failure means "no usable buffer",
// one that must reach the caller (an interrupt in a __buffer__, a copy that
// cannot be allocated) is a failed probe.
Probe probe_buffer(PyObject* obj) {
    Probe p;
    if (PyList_Check(obj) || PyTuple_Check(obj)) return p;
    if (const BufferApi* api = buffer_api()) return probe_view(obj, *api);
    // The names are there from the import on; only a call made while the
    // interpreter finalizes, once the module is gone, can need them again.
    if (!intern_names()) return probe_failed(p);
    PyObject* mv = PyMemoryView_FromObject(obj);
    if (!mv) return probe_failed(p);
    PyObject* ndim = PyObject_GetAttr(mv, g_names.ndim.get());
    PyObject* isz = ndim ? PyObject_GetAttr(mv, g_names.itemsize.get()) : nullptr;
    PyObject* fmt = isz ? PyObject_GetAttr(mv, g_names.format.get()) : nullptr;
    bool ok = ndim && isz && fmt && PyLong_Check(ndim) && PyLong_AsLong(ndim) == 1 &&
              PyLong_Check(isz) && PyUnicode_Check(fmt);
    Py_ssize_t itemsize = ok ? PyLong_AsSsize_t(isz) : -1;
    Elem kind = Elem::None;
    if (ok && itemsize >= 0) {
        const char* f = PyUnicode_AsUTF8AndSize(fmt, nullptr);
        if (f) kind = parse_buffer_format(f, itemsize);
    }
    Py_XDECREF(ndim);
    Py_XDECREF(isz);
    Py_XDECREF(fmt);
    if (kind != Elem::None) {
        // The bytes of mv.tobytes(): the view's buffer copied in C order.
        PyObject* b = PyBytes_FromObject(mv);
        if (b && PyBytes_Check(b)) {
            p.bytes = b;
            p.kind = kind;
            p.itemsize = itemsize;
        } else {
            Py_XDECREF(b);
        }
    }
    Py_DECREF(mv);
    return PyErr_Occurred() ? probe_failed(p) : p;
}

double read_float_elem(const char* p, Py_ssize_t size) {
    if (size == 8) {
        double v;
        std::memcpy(&v, p, 8);
        return v;
    }
    float f;
    std::memcpy(&f, p, 4);
    return static_cast<double>(f);
}

template <class T>
T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

double read_int_as_double(const char* p, Py_ssize_t size, bool is_signed) {
    if (is_signed) {
        switch (size) {
            case 1: return static_cast<double>(load<std::int8_t>(p));
            case 2: return static_cast<double>(load<std::int16_t>(p));
            case 4: return static_cast<double>(load<std::int32_t>(p));
            default: return static_cast<double>(load<std::int64_t>(p));
        }
    }
    switch (size) {
        case 1: return static_cast<double>(load<std::uint8_t>(p));
        case 2: return static_cast<double>(load<std::uint16_t>(p));
        case 4: return static_cast<double>(load<std::uint32_t>(p));
        default: return static_cast<double>(load<std::uint64_t>(p));
    }
}

// Element-by-element conversion of a sequence.
bool sequence_to_vec(PyObject* obj, std::vector<double>& out) {
    return sequence_items(obj, out, [](PyObject* item, double& v) { return to_double(item, v); });
}

bool aligned8(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) & 7u) == 0; }

// A copy of the object: a bytes object read in place (Bytes) when the buffer
// is float64 and aligned, else a vector (Owned). Returns false with an error.
bool copy_source(PyObject* obj, PyObject*& bytes_out, std::vector<double>& vec_out) {
    bytes_out = nullptr;
    Probe p = probe_buffer(obj);
    if (p.failed) return false;
    if (p.kind == Elem::None) return sequence_to_vec(obj, vec_out);
    const char* data = PyBytes_AsString(p.bytes);
    const Py_ssize_t size = PyBytes_Size(p.bytes);
    if (p.kind == Elem::Float && p.itemsize == 8 && aligned8(data) && size % 8 == 0) {
        bytes_out = p.bytes;
        return true;
    }
    if (p.itemsize <= 0) {
        Py_DECREF(p.bytes);
        throw Panic("buffer item size of zero");
    }
    const Py_ssize_t n = size / p.itemsize;
    vec_out.resize(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const char* e = data + i * p.itemsize;
        vec_out[static_cast<std::size_t>(i)] =
            p.kind == Elem::Float ? read_float_elem(e, p.itemsize)
                                  : read_int_as_double(e, p.itemsize, p.kind == Elem::Signed);
    }
    Py_DECREF(p.bytes);
    return true;
}

// The collector is paused and resumed by the interpreter's own calls, never
// through the gc module's functions, which Python code can replace: a pause
// that did not happen would let a finalizer move a held column's memory while
// its address is read. The gc module's isenabled() reports the same switch.
// Pauses the collector; true when this call stopped it (it was running). The
// holder that stopped it resumes it when the call is settled.
bool pause_gc() { return PyGC_Disable() != 0; }

// (address, length) from a 2-tuple of non-negative ints.
bool address_pair(PyObject* t, std::uintptr_t& addr, Py_ssize_t& len) {
    if (!t || !PyTuple_Check(t) || PyTuple_Size(t) != 2) return false;
    PyObject* a = PyTuple_GetItem(t, 0);
    PyObject* b = PyTuple_GetItem(t, 1);
    if (!PyLong_Check(a) || !PyLong_Check(b)) return false;
    unsigned long long av = PyLong_AsUnsignedLongLong(a);
    if (PyErr_Occurred()) return false;
    Py_ssize_t bv = PyLong_AsSsize_t(b);
    if (PyErr_Occurred() || bv < 0) return false;
    addr = static_cast<std::uintptr_t>(av);
    len = bv;
    return true;
}

// The address and length (in values) of our own array('d'): 1, or -1 with
// the error of the call, or 0 when buffer_info did not answer (address,
// length). Through the buffer protocol where the interpreter has it in the
// stable ABI (the export is released at once), else through buffer_info().
int array_address(PyObject* arr, std::uintptr_t& addr, Py_ssize_t& len) {
    if (const BufferApi* api = buffer_api()) {
        BufferView v{};
        if (api->get(arr, &v, BUF_SIMPLE) < 0) return -1;
        addr = reinterpret_cast<std::uintptr_t>(v.buf);
        len = v.len / 8;
        api->release(&v);
        return 1;
    }
    if (!intern_names()) return -1;  // see probe_buffer
    PyObject* info = call_method0(arr, g_names.buffer_info.get());
    if (!info) return -1;
    const bool ok = address_pair(info, addr, len);
    Py_DECREF(info);
    return ok ? 1 : 0;
}

// The address and length of a one-dimensional run of float64 in machine
// (little-endian) order with unit stride, through the buffer protocol: 1, or
// 0 for any other buffer or none, or -1 with a failure that must reach the
// caller. The export is released at once: the caller holds the object and
// runs no Python code before it has used the address.
int float64_view(PyObject* obj, const BufferApi& api, std::uintptr_t& addr, Py_ssize_t& n) {
    BufferView v{};
    if (api.get(obj, &v, BUF_RECORDS_RO) < 0) return discard_ordinary_error() ? 0 : -1;
    const char* f = v.format;
    const bool dbl = f && (std::strcmp(f, "d") == 0 || std::strcmp(f, "<d") == 0 ||
                           std::strcmp(f, "=d") == 0 || std::strcmp(f, "@d") == 0);
    const bool ok = dbl && v.ndim == 1 && v.itemsize == 8 && v.shape && v.shape[0] >= 0 &&
                    !v.suboffsets && (!v.strides || v.strides[0] == 8);
    if (ok) {
        addr = reinterpret_cast<std::uintptr_t>(v.buf);
        n = v.shape[0];
    }
    api.release(&v);
    return ok ? 1 : 0;
}

bool dict_text_equals(PyObject* d, const char* key, const char* expected) {
    PyObject* v = dict_item(d, key);
    if (!v || !PyUnicode_Check(v)) return false;
    const char* s = PyUnicode_AsUTF8AndSize(v, nullptr);
    return s && std::strcmp(s, expected) == 0;
}

// The name numpy gives a dtype that holds no real numbers, from its type
// string ("<c16" complex128, "<M8[ns]" datetime64[ns], "<m8" timedelta64);
// empty for any other dtype.
std::string non_real_dtype_name(const char* typestr) {
    if (std::strlen(typestr) < 2) return {};
    const char* unit = typestr + 2;  // past the byte order and the kind
    std::size_t size = 0;
    for (; *unit >= '0' && *unit <= '9'; ++unit)
        if (size < 1000000) size = size * 10 + static_cast<std::size_t>(*unit - '0');
    switch (typestr[1]) {
        case 'c': return "complex" + std::to_string(size * 8);
        case 'M': return "datetime64" + std::string(unit);
        case 'm': return "timedelta64" + std::string(unit);
        default: return {};
    }
}

// The first character of `text` (a str), or 0; -1 with the error set.
int first_char(PyObject* text) {
    if (!PyUnicode_Check(text)) return 0;
    const char* s = PyUnicode_AsUTF8AndSize(text, nullptr);
    return s ? static_cast<unsigned char>(s[0]) : -1;
}

// The name of the dtype of numpy's ndarray `arr` in `name` when its values
// are not real numbers, else empty; false with the error set. Only code of
// the extension types answers, which no Python code can replace: the ndarray
// type's `dtype`, then that dtype's `kind` (and `str`) where its class is
// sealed (numpy's own are), else the type string of the array's interface,
// which the ndarray type computes itself.
bool non_real_dtype(PyObject* arr, std::string& name) {
    name.clear();
    PyObject* descr = PyObject_GetAttr(arr, g_names.dtype.get());
    if (!descr) return false;
    PyObject* typestr = nullptr;
    const int sealed = is_sealed_type(reinterpret_cast<PyObject*>(Py_TYPE(descr)));
    if (sealed > 0) {
        PyObject* kind = PyObject_GetAttr(descr, g_names.kind.get());
        const int k = kind ? first_char(kind) : -1;
        Py_XDECREF(kind);
        if (k == 'c' || k == 'M' || k == 'm') {
            typestr = PyObject_GetAttr(descr, g_names.str.get());
        } else if (k >= 0) {
            Py_DECREF(descr);
            return true;
        }
    } else if (sealed == 0) {
        PyObject* ai = PyObject_GetAttr(arr, g_names.array_interface.get());
        typestr = ai && PyDict_Check(ai) ? dict_item(ai, "typestr") : nullptr;
        Py_XINCREF(typestr);
        Py_XDECREF(ai);
    }
    Py_DECREF(descr);
    const char* text =
        typestr && PyUnicode_Check(typestr) ? PyUnicode_AsUTF8AndSize(typestr, nullptr) : "";
    if (text) name = non_real_dtype_name(text);
    Py_XDECREF(typestr);
    return !PyErr_Occurred();
}

// Refuses numpy's ndarray `arr` when its values are not real numbers
// (complex, datetime64 and timedelta64, at every resolution) with the
// TypeError "expected a column of real numbers, got dtype {}": 0 for any
// other dtype (read by the usual rules), -1 with the error set.
int refuse_non_real(PyObject* arr) {
    std::string name;
    if (!non_real_dtype(arr, name)) return -1;
    if (name.empty()) return 0;
    PyErr_Format(PyExc_TypeError, "expected a column of real numbers, got dtype %s", name.c_str());
    return -1;
}

// What __array__ answered, when it is not numpy's ndarray of one dimension:
// -1 with the TypeError that names its type or its shape; 0 when it is.
int refuse_answer(PyObject* answer) {
    PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(answer));
    const int ndarray = is_numpy_ndarray(type);
    if (ndarray < 0) return -1;
    if (!ndarray) {
        std::string module, name;
        if (!attr_text_or_unknown(type, "__module__", module) ||
            !attr_text_or_unknown(type, "__qualname__", name))
            return -1;
        if (module != "builtins") name = module + "." + name;
        PyErr_Format(PyExc_TypeError, "expected a numpy.ndarray from __array__, got '%s'",
                     name.c_str());
        return -1;
    }
    // numpy's own getters: the number of dimensions, and the shape for the text.
    PyObject* ndim = PyObject_GetAttr(answer, g_names.ndim.get());
    if (!ndim) return -1;
    const long n = PyLong_Check(ndim) ? PyLong_AsLong(ndim) : -1;
    Py_DECREF(ndim);
    if (n == 1) return 0;
    if (PyErr_Occurred()) return -1;
    PyObject* shape = PyObject_GetAttr(answer, g_names.shape.get());
    if (shape) {
        PyErr_Format(PyExc_TypeError, "expected a one-dimensional column, got shape %R", shape);
        Py_DECREF(shape);
    }
    return -1;
}

// The ndarray a column is read from: the column itself when it is numpy's
// ndarray, else what its __array__ answers (a pandas Series, an ndarray
// subclass, ...), which is then the column, read once and as it is: it must
// be numpy's own ndarray of one dimension. Either way its dtype must hold
// real numbers. 1 with `out` a new reference, 0 when the column is neither
// (a list, a tuple, an array.array, an object without __array__: read as it
// is), -1 with the error set: a refusal, or the failure of __array__ itself,
// as it was raised. The call is Python code and runs at extraction, where
// Python code may run; the ndarray's memory is then read as that of any
// ndarray passed in (in place or copied, its address and length checked at
// each read). The array interface alone (`__array_interface__`,
// `__array_struct__`) is never taken: it is an address that Python code
// states and nothing can check.
int column_ndarray(PyObject* obj, PyObject*& out) {
    out = nullptr;
    if (PyList_Check(obj) || PyTuple_Check(obj) || is_exact_array(obj)) return 0;
    if (!intern_names()) return -1;  // see probe_buffer
    const int bare = is_numpy_ndarray(reinterpret_cast<PyObject*>(Py_TYPE(obj)));
    if (bare < 0) return -1;
    PyObject* arr = obj;
    if (bare) {
        Py_INCREF(arr);
    } else {
        const int got = call_array_method(obj, arr);
        if (got <= 0) return got;
        if (refuse_answer(arr) < 0) {
            Py_DECREF(arr);
            return -1;
        }
    }
    if (refuse_non_real(arr) < 0) {
        Py_DECREF(arr);
        return -1;
    }
    out = arr;
    return 1;
}

}  // namespace

PyObject* column_items_source(PyObject* o) {
    PyObject* column = nullptr;
    const int got = column_ndarray(o, column);
    if (got < 0) return nullptr;
    if (got) return column;
    Py_INCREF(o);
    return o;
}

// ---------------------------------------------------------------- PriceInput

PriceInput::~PriceInput() {
    if (kind_ == Kind::Shared) {
        release_at_call_end(obj_);
        if (paused_gc_) resume_collector_at_call_end();
    } else if (kind_ == Kind::Bytes) {
        release_at_call_end(obj_);
    }
}

bool PriceInput::extract(PyObject* obj, const char*) {
    if (is_exact_array(obj)) {
        const int d = attr_text_equals(obj, g_names.typecode.get(), "d");
        return d >= 0 && take(obj, d != 0);
    }
    PyObject* column = nullptr;
    const int got = column_ndarray(obj, column);
    if (got <= 0) return got == 0 && take(obj, false);
    const bool ok = take(column, true);
    Py_DECREF(column);
    return ok;
}

bool PriceInput::take(PyObject* obj, bool candidate) {
    if (candidate) {
        const Py_ssize_t len = PyObject_Length(obj);
        if (len < 0 && !discard_ordinary_error()) return false;
        if (len >= GC_PAUSE_MIN_LEN) {
            Py_INCREF(obj);
            obj_ = obj;
            kind_ = Kind::Shared;
            paused_gc_ = pause_gc();
            return true;
        }
    }
    PyObject* bytes = nullptr;
    if (!copy_source(obj, bytes, owned_)) return false;
    if (bytes) {
        obj_ = bytes;
        kind_ = Kind::Bytes;
        len_ = static_cast<std::size_t>(PyBytes_Size(bytes)) / 8;
    } else {
        kind_ = Kind::Owned;
        len_ = owned_.size();
    }
    return true;
}

int PriceInput::read_in_place(const double*& ptr, std::size_t& len) {
    std::uintptr_t addr = 0;
    Py_ssize_t n = 0;
    bool ok = false;
    if (const BufferApi* api = buffer_api()) {
        // The held object is array.array or numpy's ndarray, whose exports
        // are their own C code: the same address, length, element type and
        // stride that buffer_info() and __array_interface__ describe, for a
        // tenth of the cost of building that dict.
        const int got = float64_view(obj_, *api, addr, n);
        if (got < 0) return -1;
        ok = got == 1;
    } else if (is_exact_array(obj_)) {
        const int d = attr_text_equals(obj_, "typecode", "d");
        if (d < 0) return -1;
        if (d) {
            PyObject* info = PyObject_CallMethod(obj_, "buffer_info", nullptr);
            ok = address_pair(info, addr, n);
            Py_XDECREF(info);
        }
        if (!discard_ordinary_error()) return -1;
    } else {
        PyObject* ai = PyObject_GetAttrString(obj_, "__array_interface__");
        if (ai && PyDict_Check(ai) && dict_text_equals(ai, "typestr", "<f8")) {
            PyObject* shape = dict_item(ai, "shape");
            PyObject* strides = shape ? dict_item(ai, "strides") : nullptr;
            PyObject* data = strides ? dict_item(ai, "data") : nullptr;
            if (data) {
                bool shape_ok = PyTuple_Check(shape) && PyTuple_Size(shape) == 1 &&
                                PyLong_Check(PyTuple_GetItem(shape, 0));
                if (shape_ok) {
                    n = PyLong_AsSsize_t(PyTuple_GetItem(shape, 0));
                    shape_ok = !PyErr_Occurred() && n >= 0;
                }
                bool strides_ok = false;
                if (strides == Py_None) {
                    strides_ok = true;
                } else if (PyTuple_Check(strides) && PyTuple_Size(strides) == 1) {
                    PyObject* s0 = PyTuple_GetItem(strides, 0);
                    strides_ok = PyLong_Check(s0) && PyLong_AsLong(s0) == 8 && !PyErr_Occurred();
                }
                bool data_ok = false;
                if (PyTuple_Check(data) && PyTuple_Size(data) == 2 &&
                    PyLong_Check(PyTuple_GetItem(data, 0)) &&
                    PyBool_Check(PyTuple_GetItem(data, 1))) {
                    addr = static_cast<std::uintptr_t>(
                        PyLong_AsUnsignedLongLong(PyTuple_GetItem(data, 0)));
                    data_ok = !PyErr_Occurred();
                }
                ok = shape_ok && strides_ok && data_ok;
            }
        }
        Py_XDECREF(ai);
        if (!discard_ordinary_error()) return -1;
    }
    if (!ok) return 0;
    if (n == 0) {
        ptr = nullptr;
        len = 0;
        return 1;
    }
    if (addr == 0 || (addr & 7u) != 0) return 0;
    ptr = reinterpret_cast<const double*>(addr);
    len = static_cast<std::size_t>(n);
    return 1;
}

bool PriceInput::recopy() {
    PyObject* bytes = nullptr;
    std::vector<double> v;
    if (!copy_source(obj_, bytes, v)) return false;
    if (bytes) {
        const char* d = PyBytes_AsString(bytes);
        const std::size_t n = static_cast<std::size_t>(PyBytes_Size(bytes)) / 8;
        v.resize(n);
        if (n) std::memcpy(v.data(), d, n * 8);
        Py_DECREF(bytes);
    }
    fallback_ = std::move(v);
    fallback_filled_ = true;
    return true;
}

bool PriceInput::prepare() {
    if (kind_ != Kind::Shared || fallback_filled_) return true;
    const double* p = nullptr;
    std::size_t n = 0;
    const int got = read_in_place(p, n);
    if (got < 0) return false;
    if (got) {
        len_ = n;
        return true;
    }
    if (!recopy()) return false;
    len_ = fallback_.size();
    return true;
}

std::span<const double> PriceInput::own_values() const {
    switch (kind_) {
        case Kind::Owned: return {owned_.data(), owned_.size()};
        case Kind::Bytes: {
            const char* d = PyBytes_AsString(obj_);
            if (!aligned8(d)) throw Panic("checked aligned at extraction");
            return {reinterpret_cast<const double*>(d),
                    static_cast<std::size_t>(PyBytes_Size(obj_)) / 8};
        }
        case Kind::Shared:
            if (!fallback_filled_) throw Panic("a held series read as a copy");
            return {fallback_.data(), fallback_.size()};
        default: throw Panic("series used before extraction");
    }
}

bool read_columns(PriceInput* const* cols, std::size_t count, std::span<const double>* out,
                  bool* ran_python) {
    if (ran_python) *ran_python = false;
    // Each round that finds a held series changed makes one more fallback
    // copy, so there are at most count + 1 rounds.
    for (;;) {
        PriceInput* first_held = nullptr;
        bool flagged = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (cols[i]->in_place() && !first_held) first_held = cols[i];
            if (cols[i]->kind_ == PriceInput::Kind::Shared && cols[i]->paused_gc_) flagged = true;
        }
        // Python code may have restarted the collector since extraction.
        if (first_held && pause_gc() && !flagged) first_held->paused_gc_ = true;
        // From here to the computation no Python code runs: the collector is
        // paused, and reading an address of array.array or numpy's ndarray
        // calls their own C code only.
        bool changed = false;
        for (std::size_t i = 0; i < count && !changed; ++i) {
            PriceInput& c = *cols[i];
            if (!c.in_place()) {
                out[i] = c.own_values();
                continue;
            }
            const double* p = nullptr;
            std::size_t n = 0;
            const int got = c.read_in_place(p, n);
            if (got < 0) return false;
            if (got) {
                out[i] = {p, n};
            } else {
                // Changed since prepare(): copy it (Python code), then read again.
                if (ran_python) *ran_python = true;
                if (!c.recopy()) return false;
                changed = true;
            }
        }
        if (!changed) break;
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (out[i].size() != cols[i]->len_) {
            PyErr_SetString(PyExc_RuntimeError, "a column changed size during the call");
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------- timestamps

namespace {

// The integers of a buffer of signed or unsigned elements, into `out`; false
// (the values dropped) at an unsigned one of 2**63 or more.
bool read_int_buffer(const Probe& p, std::vector<std::int64_t>& out) {
    const char* data = PyBytes_AsString(p.bytes);
    const Py_ssize_t n = PyBytes_Size(p.bytes) / p.itemsize;
    out.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const char* e = data + i * p.itemsize;
        std::int64_t v = 0;
        if (p.kind == Elem::Signed) {
            switch (p.itemsize) {
                case 1: v = load<std::int8_t>(e); break;
                case 2: v = load<std::int16_t>(e); break;
                case 4: v = load<std::int32_t>(e); break;
                default: v = load<std::int64_t>(e); break;
            }
        } else {
            std::uint64_t u = 0;
            switch (p.itemsize) {
                case 1: u = load<std::uint8_t>(e); break;
                case 2: u = load<std::uint16_t>(e); break;
                case 4: u = load<std::uint32_t>(e); break;
                default: u = load<std::uint64_t>(e); break;
            }
            if (u >= (1ull << 63)) {
                out.clear();
                return false;
            }
            v = static_cast<std::int64_t>(u);
        }
        out.push_back(v);
    }
    return true;
}

// The timestamps of `src`: its integer buffer, else its items.
bool read_timestamps(PyObject* src, std::vector<std::int64_t>& out) {
    Probe p = probe_buffer(src);
    if (p.failed) return false;
    const bool done = (p.kind == Elem::Signed || p.kind == Elem::Unsigned) && read_int_buffer(p, out);
    Py_XDECREF(p.bytes);
    return done || sequence_items(src, out, [](PyObject* item, std::int64_t& v) {
               return to_i64(item, v);
           });
}

}  // namespace

bool extract_timestamps(PyObject* obj, std::vector<std::int64_t>& out) {
    out.clear();
    // A column handing NumPy its values is read as the ndarray it answers,
    // and only as that, like a price column.
    PyObject* column = nullptr;
    const int got = column_ndarray(obj, column);
    const bool ok = got >= 0 && read_timestamps(column ? column : obj, out);
    Py_XDECREF(column);
    if (!ok) add_argument_note("timestamp");
    return ok;
}

// ---------------------------------------------------------------- results

OutputArray::~OutputArray() {
    release_at_call_end(array_);
    release_at_call_end(bytes_);
}

namespace {
int g_poison = -1;
// A quiet NaN with a payload no computation makes.
constexpr std::uint64_t POISON_BITS = 0x7ff8dead5eedbeefULL;

double poison_value() {
    double v;
    std::memcpy(&v, &POISON_BITS, 8);
    return v;
}

// The interpreter's allocator refuses an output with a MemoryError of no text.
// Where the allocation of an output itself raised it, the error says instead
// what was refused (still a MemoryError); any other error stays as it is.
void name_refused_output(std::size_t n, const char* method) {
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) {
        PyErr_Clear();
        refuse_output(n, 1, method);
    }
}
}  // namespace

bool poison_results() {
    if (g_poison < 0) {
        const char* v = std::getenv("TAVELO_TEST_POISON_RESULTS");
        g_poison = v && v[0] == '1' ? 1 : 0;
    }
    return g_poison == 1;
}

void refuse_output(std::size_t rows, std::size_t width, const char* method) {
    // The count in 128 bits: rows * width * 8 may pass 2^64 (a huge range).
    unsigned __int128 bytes = static_cast<unsigned __int128>(rows) * width * 8;
    char digits[40];
    char* at = digits + sizeof digits;
    do {
        *--at = static_cast<char>('0' + static_cast<int>(bytes % 10));
        bytes /= 10;
    } while (bytes != 0);
    throw AllocationFailure("cannot reserve " + std::string(at, digits + sizeof digits) +
                            " bytes for the output of " + method);
}

std::unique_ptr<double[]> fresh_values(std::size_t rows, std::size_t width, const char* method) {
    if (width != 0 && rows > static_cast<std::size_t>(PY_SSIZE_T_MAX) / 8 / width)
        refuse_output(rows, width, method);
    const std::size_t count = rows * width;
    std::unique_ptr<double[]> p(new (std::nothrow) double[count]);  // not filled
    if (!p) refuse_output(rows, width, method);
    if (poison_results())
        for (std::size_t i = 0; i < count; ++i) p[i] = poison_value();
    return p;
}

std::unique_ptr<double[]> zeroed_values(std::size_t rows, std::size_t width, const char* method) {
    std::unique_ptr<double[]> p = fresh_values(rows, width, method);
    std::fill_n(p.get(), rows * width, 0.0);
    return p;
}

bool check_written(std::span<const double> values) {
    if (!poison_results()) return true;
    for (const double v : values) {
        std::uint64_t bits;
        std::memcpy(&bits, &v, 8);
        if (bits == POISON_BITS) {
            set_panic("a batch left a result value unwritten");
            return false;
        }
    }
    return true;
}

bool OutputArray::alloc(std::size_t n, const char* method) {
    n_ = n;
    method_ = method;
    if (n > static_cast<std::size_t>(PY_SSIZE_T_MAX / 8)) refuse_output(n, 1, method);
    if (py_ge_311()) {
        PyObject* tmpl = array_d_template();
        if (!tmpl) {
            PyErr_SetString(PyExc_SystemError, "array template missing");
            return false;
        }
        // The repeat fills the fresh array (the stable ABI has no unfilled
        // array); the batch then writes every value.
        PyObject* arr = PySequence_Repeat(tmpl, static_cast<Py_ssize_t>(n));
        if (!arr) {
            name_refused_output(n, method);
            return false;
        }
        std::uintptr_t addr = 0;
        Py_ssize_t len = 0;
        const int got = array_address(arr, addr, len);
        if (got <= 0) {
            Py_DECREF(arr);
            if (got == 0 && discard_ordinary_error())
                PyErr_SetString(PyExc_TypeError, "buffer_info did not answer (address, length)");
            return false;
        }
        if (static_cast<std::size_t>(len) == n && (n == 0 || (addr & 7u) == 0)) {
            array_ = arr;
            ptr_ = reinterpret_cast<double*>(addr);
            if (poison_results())
                for (std::size_t i = 0; i < n; ++i) ptr_[i] = poison_value();
            return true;
        }
        Py_DECREF(arr);
    }
    // Bytes route: a zero-filled bytes object written in place when aligned.
    bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n * 8));
    if (!bytes_) {
        name_refused_output(n, method);
        return false;
    }
    char* d = PyBytes_AsString(bytes_);
    if (n) std::memset(d, 0, n * 8);
    if (aligned8(d)) {
        ptr_ = reinterpret_cast<double*>(d);
    } else {
        try {
            temp_.assign(n, 0.0);
        } catch (const std::bad_alloc&) {
            refuse_output(n, 1, method);
        }
        ptr_ = temp_.data();
    }
    if (poison_results())
        for (std::size_t i = 0; i < n; ++i) ptr_[i] = poison_value();
    return true;
}

bool OutputArray::refresh() {
    if (!array_) return true;  // the bytes route's memory is ours
    std::uintptr_t addr = 0;
    Py_ssize_t len = 0;
    const int got = array_address(array_, addr, len);
    if (got < 0) return false;
    if (got == 0 || static_cast<std::size_t>(len) != n_ || (n_ != 0 && (addr & 7u) != 0)) {
        if (discard_ordinary_error())
            PyErr_SetString(PyExc_RuntimeError, "the result changed size during the call");
        return false;
    }
    ptr_ = reinterpret_cast<double*>(addr);
    return true;
}

PyObject* OutputArray::finish() {
    if (array_) {
        PyObject* r = array_;
        array_ = nullptr;
        return r;
    }
    if (!temp_.empty()) std::memcpy(PyBytes_AsString(bytes_), temp_.data(), n_ * 8);
    PyObject* type = array_type();
    if (!type) {  // a call made while the interpreter finalizes, once the module is gone
        PyErr_SetString(PyExc_SystemError, "array type missing");
        return nullptr;
    }
    PyObject* r = PyObject_CallFunction(type, "sO", "d", bytes_);  // copies the bytes
    if (!r) name_refused_output(n_, method_);
    return r;
}

namespace {

// A fresh, empty array.array('d').
PyObject* empty_array() {
    PyObject* tmpl = array_d_template();
    if (!tmpl) {
        PyErr_SetString(PyExc_SystemError, "array template missing");
        return nullptr;
    }
    return PySequence_Repeat(tmpl, 0);
}

// PyMemoryView_FromMemory's read-only flag (its header gives it to the
// limited API only from 3.11 on; the value is the same everywhere).
#ifndef PyBUF_READ
#define PyBUF_READ 0x100
#endif

// A read-only memoryview of `count` doubles of ours.
PyObject* view_of(const double* values, std::size_t count) {
    return PyMemoryView_FromMemory(reinterpret_cast<char*>(const_cast<double*>(values)),
                                   static_cast<Py_ssize_t>(count * 8), PyBUF_READ);
}

// array.frombytes(view) through the bound method; false with the error set.
bool append_view(PyObject* frombytes, PyObject* view) {
    PyObject* r = PyObject_CallFunctionObjArgs(frombytes, view, nullptr);
    if (!r) return false;
    Py_DECREF(r);
    return true;
}

}  // namespace

PyObject* to_output_array(std::span<const double> values) {
    // The array copies the values straight in (its memory written once).
    if (values.size() > static_cast<std::size_t>(PY_SSIZE_T_MAX / 8)) return PyErr_NoMemory();
    if (!intern_names()) return nullptr;
    PyObject* arr = empty_array();
    if (!arr || values.empty()) return arr;
    PyObject* view = view_of(values.data(), values.size());
    PyObject* frombytes = view ? PyObject_GetAttr(arr, g_names.frombytes.get()) : nullptr;
    const bool ok = frombytes && append_view(frombytes, view);
    Py_XDECREF(frombytes);
    Py_XDECREF(view);
    if (!ok) Py_CLEAR(arr);
    return arr;
}

}  // namespace tavelo::py

namespace tavelo::py {

bool candles_from_columns(PriceInput& open, PriceInput& high, PriceInput& low, PriceInput& close,
                          PriceInput& volume, const std::vector<std::int64_t>& timestamps,
                          std::vector<Candle>& out) {
    PriceInput* const cols[5] = {&open, &high, &low, &close, &volume};
    for (PriceInput* p : cols)
        if (!p->prepare()) return false;
    const std::size_t n = open.size();
    for (PriceInput* p : cols) {
        if (p->size() != n || timestamps.size() != n) {
            PyErr_SetString(PyExc_ValueError,
                            "open, high, low, close, volume, timestamp must be equal length");
            return false;
        }
    }
    std::vector<Candle> candles;
    candles.reserve(n);
    std::span<const double> s[5];
    if (!read_columns(cols, 5, s)) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (const char* m = candle_check(s[0][i], s[1][i], s[2][i], s[3][i], s[4][i])) {
            set_core_error(CoreError::invalid_candle(m));
            return false;
        }
        candles.push_back(Candle{s[0][i], s[1][i], s[2][i], s[3][i], s[4][i], timestamps[i]});
    }
    out = std::move(candles);
    return true;
}

void hlcv_bar_error(std::span<const double> high, std::span<const double> low,
                    std::span<const double> close, std::span<const double> volume) {
    const std::size_t n = close.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (const char* m = candle_check(close[i], high[i], low[i], close[i], volume[i])) {
            set_core_error(CoreError::invalid_candle(m));
            return;
        }
    }
    throw Panic("a batch rejects its columns only for an invalid bar");
}

}  // namespace tavelo::py
