// Type objects: built once per run of the interpreter from a class's surface
// row and its declaration, kept in the class's cell until that run ends.
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "binding/class.hpp"

namespace tavelo::py {

namespace {

std::vector<ClassDef*>& defs() {
    static std::vector<ClassDef*> v;
    return v;
}

// Type object -> its definition, for the slow paths (keywords, errors).
// Kept until the run's end (an instance freed late in finalization still
// finds its class) and never destroyed (that end can come after the static
// destructors).
std::unordered_map<PyTypeObject*, ClassDef*>& made_types() {
    static auto* m = new std::unordered_map<PyTypeObject*, ClassDef*>;
    return *m;
}

// The class cells are Kept references; the map of the types they made
// only forgets the run's types once that run is over.
const bool g_made_types_reset = (register_kept_table([](bool alive) {
                                     if (!alive) made_types().clear();
                                 }),
                                 true);

// Name -> surface row, built on first use (the module's execution step looks
// up every class once; a linear search would make the import quadratic).
const SurfaceClass* find_row(const char* name) {
    static const std::unordered_map<std::string_view, const SurfaceClass*> rows = [] {
        std::unordered_map<std::string_view, const SurfaceClass*> m;
        m.reserve(static_cast<std::size_t>(SURFACE_CLASS_COUNT));
        for (int i = 0; i < SURFACE_CLASS_COUNT; ++i)
            m.emplace(SURFACE_CLASSES[i].name, &SURFACE_CLASSES[i]);
        return m;
    }();
    auto it = rows.find(name);
    return it == rows.end() ? nullptr : it->second;
}

PyObject* default_new(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* t = reinterpret_cast<PyObject*>(type);
    std::string module, qualname;
    if (!attr_text_or_unknown(t, "__module__", module) ||
        !attr_text_or_unknown(t, "__qualname__", qualname))
        return nullptr;
    std::string text = "cannot create '" + module + "." + qualname + "' instances";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return nullptr;
}

// Sequence item access derived from the mapping subscript, so iteration works.
PyObject* sq_item_from_subscript(PyObject* self, Py_ssize_t i) {
    PyObject* key = PyLong_FromSsize_t(i);
    if (!key) return nullptr;
    PyObject* r = PyObject_GetItem(self, key);
    Py_DECREF(key);
    return r;
}

// The index of `name` among the first `count` names of `at`, or -1; `hint`
// (the usual place: declarations follow their row's order) is tried first.
template <class At>
int index_of(const char* name, int count, int hint, At at) {
    if (hint >= 0 && hint < count && std::strcmp(at(hint), name) == 0) return hint;
    for (int i = 0; i < count; ++i)
        if (i != hint && std::strcmp(at(i), name) == 0) return i;
    return -1;
}

// Checks a declaration against its surface row; a drift is a creation error.
// Fills, for each of the row's methods and getters, the declaration's entry.
bool check_against_row(const ClassDef& d, const SurfaceClass& row, std::vector<void*>& method_fns,
                       std::vector<getter>& getter_fns) {
    std::string problem;
    if (row.nmethods != static_cast<int>(d.methods.size())) {
        problem = "declares " + std::to_string(d.methods.size()) + " methods, the table lists " +
                  std::to_string(row.nmethods);
    }
    method_fns.assign(static_cast<std::size_t>(row.nmethods), nullptr);
    std::vector<bool> declared(static_cast<std::size_t>(row.nmethods), false);
    for (std::size_t j = 0; j < d.methods.size(); ++j) {
        const MethodImpl& m = d.methods[j];
        const int i = index_of(m.name, row.nmethods, static_cast<int>(j),
                               [&](int k) { return row.methods[k].name; });
        if (i < 0) {
            problem = std::string("method ") + m.name + " is not in the table";
            continue;
        }
        if (declared[static_cast<std::size_t>(i)]) problem = std::string("declares ") + m.name + " twice";
        declared[static_cast<std::size_t>(i)] = true;
        method_fns[static_cast<std::size_t>(i)] = m.fn;  // the last declaration, as before
        const int want = row.methods[i].flags;
        if (want != m.kind) problem = std::string("method ") + m.name + " has another calling convention";
        if (m.arity >= 0 && m.arity != row.methods[i].nparams)
            problem = std::string("method ") + m.name + " converts " + std::to_string(m.arity) +
                      " arguments, the table lists " + std::to_string(row.methods[i].nparams);
    }
    if (row.ngetters != static_cast<int>(d.getters.size()))
        problem = "getter count differs from the table";
    getter_fns.assign(static_cast<std::size_t>(row.ngetters), nullptr);
    for (std::size_t j = 0; j < d.getters.size(); ++j) {
        const GetterImpl& g = d.getters[j];
        const int i = index_of(g.name, row.ngetters, static_cast<int>(j),
                               [&](int k) { return row.getters[k].name; });
        if (i < 0)
            problem = std::string("getter ") + g.name + " is not in the table";
        else if (!getter_fns[static_cast<std::size_t>(i)])
            getter_fns[static_cast<std::size_t>(i)] = g.fn;
    }
    if (row.has_repr != (d.repr != nullptr)) problem = "repr presence differs from the table";
    if (row.has_ctor != (d.tp_new != nullptr)) problem = "constructor presence differs from the table";
    if (row.has_ctor && !row.doc) problem = "the table has no text signature for this class";
    if (d.ctor_arity >= 0 && d.ctor_arity != row.nctor_params)
        problem = "the constructor converts " + std::to_string(d.ctor_arity) +
                  " arguments, the text signature lists " + std::to_string(row.nctor_params);
    if (problem.empty()) return true;
    std::string text = std::string("class ") + d.name + " drifts from its surface row: " + problem;
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
}

PyObject* create_class_type(ClassDef& d) {
    const SurfaceClass* row = find_row(d.name);
    if (!row) {
        std::string text = std::string("class ") + d.name + " has no surface row";
        PyErr_SetString(PyExc_TypeError, text.c_str());
        return nullptr;
    }
    std::vector<void*> method_fns;
    std::vector<getter> getter_fns;
    if (!check_against_row(d, *row, method_fns, getter_fns)) return nullptr;
    d.row = row;

    // Method table in the table's order; it lives as long as the type (and
    // serves the types of later runs, whose entries are the same).
    if (!d.method_table)
        d.method_table.reset(new PyMethodDef[static_cast<std::size_t>(row->nmethods) + 1]());
    PyMethodDef* methods = d.method_table.get();
    for (int i = 0; i < row->nmethods; ++i) {
        const SurfaceMethod& sm = row->methods[i];
        PyMethodDef& md = methods[i];
        md.ml_name = sm.name;
        md.ml_meth = reinterpret_cast<PyCFunction>(method_fns[static_cast<std::size_t>(i)]);
        md.ml_doc = sm.doc;
        switch (sm.flags) {
            case SURFACE_FLAG_NOARGS: md.ml_flags = METH_NOARGS; break;
            case SURFACE_FLAG_STATIC_NOARGS: md.ml_flags = METH_NOARGS | METH_STATIC; break;
            default: md.ml_flags = METH_FASTCALL | METH_KEYWORDS; break;
        }
    }
    PyGetSetDef* getset = nullptr;
    if (row->ngetters > 0) {
        if (!d.getset_table)
            d.getset_table.reset(new PyGetSetDef[static_cast<std::size_t>(row->ngetters) + 1]());
        getset = d.getset_table.get();
        int k = 0;
        for (int i = 0; i < row->ngetters; ++i) {
            getter fn = getter_fns[static_cast<std::size_t>(i)];
            if (!fn) continue;
            getset[k].name = row->getters[i].name;
            getset[k].get = fn;
            getset[k].set = nullptr;
            getset[k].doc = row->getters[i].doc;
            getset[k].closure = nullptr;
            ++k;
        }
    }

    std::vector<PyType_Slot> slots;
    if (row->doc && row->doc[0]) slots.push_back({Py_tp_doc, const_cast<char*>(row->doc)});
    bool has_subscript = false;
    if (d.tp_new) slots.push_back({Py_tp_new, reinterpret_cast<void*>(d.tp_new)});
    for (const auto& s : d.extra_slots) {
        slots.push_back(s);
        if (s.slot == Py_mp_subscript) has_subscript = true;
    }
    if (d.repr) slots.push_back({Py_tp_repr, reinterpret_cast<void*>(d.repr)});
    if (row->nmethods > 0) slots.push_back({Py_tp_methods, methods});
    if (getset) slots.push_back({Py_tp_getset, getset});
    if (has_subscript) slots.push_back({Py_sq_item, reinterpret_cast<void*>(&sq_item_from_subscript)});
    slots.push_back({Py_tp_base, reinterpret_cast<void*>(&PyBaseObject_Type)});
    if (!d.tp_new) slots.push_back({Py_tp_new, reinterpret_cast<void*>(&default_new)});
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(d.dealloc)});
    slots.push_back({0, nullptr});

    // Before 3.11 the interpreter keeps pointing into the name buffer: kept
    // with the definition (for the types of later runs too).
    if (d.qualname.empty()) d.qualname = std::string("tavelo._tavelo.") + d.name;
    PyType_Spec spec;
    spec.name = d.qualname.c_str();
    spec.basicsize = static_cast<int>(d.basicsize);
    spec.itemsize = 0;
    spec.flags = Py_TPFLAGS_DEFAULT;
    spec.slots = slots.data();
    PyObject* type = PyType_FromSpec(&spec);
    if (!type) {
        if (!PyErr_Occurred())
            PyErr_SetString(PyExc_SystemError, "attempted to fetch exception but none was set");
        return nullptr;
    }
    if (py_ge_311()) std::string().swap(d.qualname);  // copied by the interpreter
    // A type of an earlier run can have left its address to this one.
    made_types().insert_or_assign(reinterpret_cast<PyTypeObject*>(type), &d);
    return type;
}

}  // namespace

void register_class_def(ClassDef* def) { defs().push_back(def); }

ClassDef* find_class_def(const char* name) {
    // Every declaration registers itself during static initialisation, before
    // the first look-up, so the index is built once from the complete list.
    static const std::unordered_map<std::string_view, ClassDef*> by_name = [] {
        std::unordered_map<std::string_view, ClassDef*> m;
        m.reserve(defs().size());
        for (ClassDef* d : defs()) m.emplace(d->name, d);
        return m;
    }();
    auto it = by_name.find(name);
    return it == by_name.end() ? nullptr : it->second;
}

ClassDef* class_def_of(PyTypeObject* type) {
    auto it = made_types().find(type);
    return it == made_types().end() ? nullptr : it->second;
}

const SurfaceMethod* surface_method_of(PyObject* self, const char* name) {
    ClassDef* d = class_def_of(Py_TYPE(self));
    if (!d || !d->row) return nullptr;
    for (int i = 0; i < d->row->nmethods; ++i)
        if (std::strcmp(d->row->methods[i].name, name) == 0) return &d->row->methods[i];
    return nullptr;
}

const char* class_name_of(PyObject* self) {
    ClassDef* d = class_def_of(Py_TYPE(self));
    return d ? d->name : "?";
}

const char* length_error_of(PyObject* self, const char* name) {
    ClassDef* d = class_def_of(Py_TYPE(self));
    if (!d) return nullptr;
    for (const auto& m : d->methods)
        if (std::strcmp(m.name, name) == 0) return m.length_error;
    return nullptr;
}

PyObject* lazy_class_type(ClassDef* def) {
    if (def->type) return def->type.get();
    PyObject* t = create_class_type(*def);
    if (!t) {
        // An interrupt or an allocation failure goes up as it is; any other
        // failure is wrapped.
        if (error_must_pass()) return nullptr;
        PyObject *et, *ev, *etb;
        PyErr_Fetch(&et, &ev, &etb);
        PyErr_NormalizeException(&et, &ev, &etb);
        if (etb && ev) PyException_SetTraceback(ev, etb);
        std::string text = std::string("An error occurred while initializing class ") + def->name;
        PyObject* msg = PyUnicode_FromString(text.c_str());
        PyObject* err = msg ? PyObject_CallFunctionObjArgs(PyExc_RuntimeError, msg, nullptr) : nullptr;
        Py_XDECREF(msg);
        Py_XDECREF(et);
        Py_XDECREF(etb);
        if (!err) {
            Py_XDECREF(ev);
            return nullptr;
        }
        PyException_SetCause(err, ev);  // steals ev
        PyErr_SetObject(PyExc_RuntimeError, err);
        Py_DECREF(err);
        return nullptr;
    }
    def->type.slot() = t;
    return t;
}

void free_instance(PyObject* self) {
    PyTypeObject* tp = Py_TYPE(self);
    auto f = reinterpret_cast<freefunc>(PyType_GetSlot(tp, Py_tp_free));
    f(self);
    Py_DECREF(reinterpret_cast<PyObject*>(tp));
}

}  // namespace tavelo::py
