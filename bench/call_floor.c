/* The floor of a binding call, for bench/calls.py: one heap type built the
 * way the extension builds its classes (stable ABI 3.10, METH_FASTCALL |
 * METH_KEYWORDS methods on an instance), whose methods do only what every
 * update entry must do with its argument and its answer:
 *
 *   price(x)   a float in, a float out (the argument's conversion, a store
 *              into the instance, a new float);
 *   bar(t)     a six-tuple (open, high, low, close, volume, timestamp) in,
 *              five floats and an integer read through the stable ABI, a
 *              float out;
 *   triple(x)  a float in, a tuple of three new floats out.
 *
 * Built by bench/calls.py into a temporary directory; not part of the
 * package. */
#define Py_LIMITED_API 0x030A0000
#include <Python.h>

typedef struct {
    PyObject_HEAD
    double acc;
} Floor;

static int one_argument(Py_ssize_t nargs, PyObject* kwnames) {
    if (kwnames == NULL && nargs == 1) return 1;
    PyErr_SetString(PyExc_TypeError, "takes exactly one positional argument");
    return 0;
}

/* The one float argument, kept in the instance; 0 with an error set. */
static int take_price(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                      PyObject* kwnames, double* v) {
    if (!one_argument(nargs, kwnames)) return 0;
    *v = PyFloat_AsDouble(args[0]);
    if (*v == -1.0 && PyErr_Occurred()) return 0;
    ((Floor*)self)->acc = *v;
    return 1;
}

static PyObject* floor_price(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                             PyObject* kwnames) {
    double v;
    if (!take_price(self, args, nargs, kwnames, &v)) return NULL;
    return PyFloat_FromDouble(((Floor*)self)->acc);
}

static PyObject* floor_bar(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                           PyObject* kwnames) {
    if (!one_argument(nargs, kwnames)) return NULL;
    PyObject* t = args[0];
    if (!PyTuple_Check(t) || PyTuple_Size(t) != 6) {
        PyErr_SetString(PyExc_TypeError, "expected a six-tuple");
        return NULL;
    }
    double f[5];
    for (int i = 0; i < 5; ++i) {
        f[i] = PyFloat_AsDouble(PyTuple_GetItem(t, i));
        if (f[i] == -1.0 && PyErr_Occurred()) return NULL;
    }
    const long long ts = PyLong_AsLongLong(PyTuple_GetItem(t, 5));
    if (ts == -1 && PyErr_Occurred()) return NULL;
    ((Floor*)self)->acc = f[0] + f[1] + f[2] + f[3] + f[4] + (double)ts;
    return PyFloat_FromDouble(((Floor*)self)->acc);
}

static PyObject* floor_triple(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                              PyObject* kwnames) {
    double v;
    if (!take_price(self, args, nargs, kwnames, &v)) return NULL;
    PyObject* r = PyTuple_New(3);
    if (r == NULL) return NULL;
    for (int i = 0; i < 3; ++i) {
        PyObject* item = PyFloat_FromDouble(v + i);
        if (item == NULL) {
            Py_DECREF(r);
            return NULL;
        }
        PyTuple_SetItem(r, i, item);
    }
    return r;
}

static PyMethodDef floor_methods[] = {
    {"price", (PyCFunction)(void (*)(void))floor_price, METH_FASTCALL | METH_KEYWORDS, NULL},
    {"bar", (PyCFunction)(void (*)(void))floor_bar, METH_FASTCALL | METH_KEYWORDS, NULL},
    {"triple", (PyCFunction)(void (*)(void))floor_triple, METH_FASTCALL | METH_KEYWORDS, NULL},
    {NULL, NULL, 0, NULL},
};

static PyType_Slot floor_slots[] = {
    {Py_tp_methods, floor_methods},
    {Py_tp_new, PyType_GenericNew},
    {0, NULL},
};

static PyType_Spec floor_spec = {"call_floor.Floor", sizeof(Floor), 0, Py_TPFLAGS_DEFAULT,
                                 floor_slots};

static int floor_exec(PyObject* module) {
    PyObject* type = PyType_FromSpec(&floor_spec);
    if (type == NULL) return -1;
    if (PyModule_AddObject(module, "Floor", type) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

static PyModuleDef_Slot floor_module_slots[] = {
    {Py_mod_exec, (void*)floor_exec},
    {0, NULL},
};

static PyModuleDef floor_module = {PyModuleDef_HEAD_INIT, "call_floor", NULL, 0, NULL,
                                   floor_module_slots, NULL, NULL, NULL};

PyMODINIT_FUNC PyInit_call_floor(void) { return PyModuleDef_Init(&floor_module); }
