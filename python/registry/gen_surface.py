"""Turn the class surface table (surface.py, beside this script) into C++.

Usage: python3 gen_surface.py <output.inc>

The output is included by binding/surface.hpp inside `namespace tavelo::py`,
after the declarations of SurfaceParam, SurfaceMethod, SurfaceGetter,
SurfaceClass, EntryKind and SurfaceEntry. It defines SURFACE_CLASSES (one row
per class, in order of first registration), SURFACE_CLASS_COUNT, SURFACE_ORDER
(every addition to the module, in order) and SURFACE_ORDER_COUNT, with named
arrays for parameters, methods and getters ahead of them. The output depends
only on the table, so the same table always gives the same bytes.
"""

import importlib.util
import os
import sys

FLAG_NOARGS = 0x4
FLAG_ARGS = 0x3
FLAG_STATIC_NOARGS = 0x24

# Methods whose parameters come from the row's update/batch lists.
PARAMS_FROM_ROW = {"update": "update", "batch": "batch", "batch_fast": "batch"}
# Methods called with arguments; every other method takes none.
ARG_METHODS = {"update", "batch", "batch_fast", "push", "next"}
STATIC_METHODS = {"classic"}

DOC_SEPARATOR = "\n--\n\n"


def load_table():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "surface.py")
    spec = importlib.util.spec_from_file_location("tavelo_surface_table", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


def c_string(text):
    """A C string literal for `text`, its non-ASCII characters as UTF-8 bytes.

    Octal escapes (always three digits) are used for the bytes, so a following
    character can never be read as part of an escape."""
    out = ['"']
    for byte in text.encode("utf-8"):
        ch = chr(byte)
        if ch == "\\":
            out.append("\\\\")
        elif ch == '"':
            out.append('\\"')
        elif ch == "\n":
            out.append("\\n")
        elif ch == "\t":
            out.append("\\t")
        elif 0x20 <= byte < 0x7F:
            out.append(ch)
        else:
            out.append("\\%03o" % byte)
    out.append('"')
    return "".join(out)


def c_opt_string(text):
    return "nullptr" if text is None else c_string(text)


def split_param(text):
    """("timeout_ms=1000.0") -> ("timeout_ms", "1000.0"); a bare name -> (name, None)."""
    name, eq, default = text.partition("=")
    name = name.strip()
    if not name.isidentifier():
        raise ValueError(f"bad parameter {text!r}")
    return name, (default.strip() if eq else None)


def ctor_params(class_name, signature):
    """The parameters of a constructor text signature such as "AtrBands(period=14, multiplier=3.0)"."""
    if signature is None:
        return []
    head = class_name + "("
    if not (signature.startswith(head) and signature.endswith(")")):
        raise ValueError(f"{class_name}: signature {signature!r} does not name the class")
    inner = signature[len(head):-1]
    if not inner:
        return []
    return [split_param(p) for p in inner.split(", ")]


def method_params(row, method):
    if method in PARAMS_FROM_ROW:
        names = row.get(PARAMS_FROM_ROW[method])
        if names is None:
            raise ValueError(f"method {method} has no parameter list")
        return [split_param(p) for p in names]
    extra = row.get("methods_params", {})
    return [split_param(p) for p in extra.get(method, ())]


def method_signature(method, params):
    if method in STATIC_METHODS:
        return f"{method}()"
    parts = ["$self"] + [name if default is None else f"{name}={default}" for name, default in params]
    return f"{method}({', '.join(parts)})"


def method_flags(method, params):
    if method in STATIC_METHODS:
        return FLAG_STATIC_NOARGS
    if method in ARG_METHODS:
        return FLAG_ARGS
    if params:
        raise ValueError(f"method {method} takes no arguments but has parameters")
    return FLAG_NOARGS


def class_doc(row):
    signature, prose = row["signature"], row["prose"]
    if signature is None:
        return prose  # Matrix: prose only, no text signature
    return signature + DOC_SEPARATOR + (prose or "")


def first_registration_order(table):
    seen = []
    for name in table.ORDER:
        if name in table.CLASSES and name not in seen:
            seen.append(name)
    return seen


class Emitter:
    def __init__(self):
        self.lines = []
        self.param_arrays = {}  # parameter list -> array name, shared between rows

    def emit(self, line=""):
        self.lines.append(line)

    def params_array(self, params):
        """Name of the array holding `params` (emitting it on first use), or None when empty."""
        if not params:
            return None
        key = tuple(params)
        if key not in self.param_arrays:
            name = f"surface_params_{len(self.param_arrays)}"
            self.param_arrays[key] = name
            items = ", ".join(f"{{{c_string(n)}, {c_opt_string(d)}}}" for n, d in params)
            self.emit(f"inline constexpr SurfaceParam {name}[] = {{{items}}};")
        return self.param_arrays[key]


def array_ref(name, count):
    return ("nullptr", 0) if name is None else (name, count)


def generate(table):
    order = first_registration_order(table)
    if set(order) != set(table.CLASSES):
        missing = sorted(set(table.CLASSES) - set(order))
        raise ValueError(f"classes missing from ORDER: {missing}")
    index_of = {name: i for i, name in enumerate(order)}
    getter_docs = table.GETTER_DOCS
    method_prose = table.METHOD_PROSE

    out = Emitter()
    out.emit("// Generated by python/registry/gen_surface.py from python/registry/surface.py.")
    out.emit("// Do not edit: change the table and rebuild.")
    out.emit()
    out.emit("// ---- parameter lists (shared by every method and constructor that has the same one)")

    rows = []
    for name in order:
        row = table.CLASSES[name]
        methods = table.METHOD_SETS[row["set"]]
        ctor = ctor_params(name, row["signature"])
        ctor_ref = array_ref(out.params_array(ctor), len(ctor))
        method_refs = []
        for method in methods:
            params = method_params(row, method)
            flags = method_flags(method, params)
            doc = method_signature(method, params) + DOC_SEPARATOR + (method_prose.get((name, method)) or "")
            method_refs.append((method, flags, doc, array_ref(out.params_array(params), len(params))))
        getters = [(g, getter_docs.get((name, g))) for g in row["getters"]]
        rows.append((name, row, ctor_ref, method_refs, getters))

    known = {(name, m) for name, _, _, refs, _ in rows for m, *_ in refs}
    stray = sorted(set(method_prose) - known)
    if stray:
        raise ValueError(f"method prose for methods that do not exist: {stray}")
    known_getters = {(name, g) for name, _, _, _, gs in rows for g, _ in gs}
    stray = sorted(set(getter_docs) - known_getters)
    if stray:
        raise ValueError(f"getter docs for getters that do not exist: {stray}")

    out.emit()
    out.emit("// ---- per-class methods and getters")
    class_lines = []
    for name, row, ctor_ref, method_refs, getters in rows:
        methods_name = f"surface_methods_{name}"
        items = []
        for method, flags, doc, (pname, pcount) in method_refs:
            items.append(f"    {{{c_string(method)}, 0x{flags:x}, {c_string(doc)}, {pname}, {pcount}}},")
        out.emit(f"inline constexpr SurfaceMethod {methods_name}[] = {{")
        for item in items:
            out.emit(item)
        out.emit("};")
        getters_name = None
        if getters:
            getters_name = f"surface_getters_{name}"
            items = ", ".join(f"{{{c_string(g)}, {c_opt_string(doc)}}}" for g, doc in getters)
            out.emit(f"inline constexpr SurfaceGetter {getters_name}[] = {{{items}}};")
        gname, gcount = array_ref(getters_name, len(getters))
        has_batch_fast = any(m == "batch_fast" for m, *_ in method_refs)
        class_lines.append(
            f"    {{{c_string(name)}, {c_opt_string(class_doc(row))}, {ctor_ref[0]}, {ctor_ref[1]}, "
            f"{methods_name}, {len(method_refs)}, {gname}, {gcount}, "
            f"{'true' if row['repr'] else 'false'}, {'true' if name != 'Matrix' else 'false'}, "
            f"{'true' if has_batch_fast else 'false'}}},")

    out.emit()
    out.emit("// ---- the classes, in order of first registration")
    out.emit("inline constexpr SurfaceClass SURFACE_CLASSES[] = {")
    for line in class_lines:
        out.emit(line)
    out.emit("};")
    out.emit(f"inline constexpr int SURFACE_CLASS_COUNT = {len(rows)};")
    out.emit("static_assert(sizeof(SURFACE_CLASSES) / sizeof(SURFACE_CLASSES[0]) == SURFACE_CLASS_COUNT);")

    out.emit()
    out.emit("// ---- every addition to the module, in registration order")
    out.emit("inline constexpr SurfaceEntry SURFACE_ORDER[] = {")
    for name in table.ORDER:
        if name == "__version__":
            out.emit(f"    {{{c_string(name)}, EntryKind::Version, -1}},")
        elif name in index_of:
            out.emit(f"    {{{c_string(name)}, EntryKind::Class, {index_of[name]}}},")
        else:
            out.emit(f"    {{{c_string(name)}, EntryKind::Function, -1}},")
    out.emit("};")
    out.emit(f"inline constexpr int SURFACE_ORDER_COUNT = {len(table.ORDER)};")
    out.emit("static_assert(sizeof(SURFACE_ORDER) / sizeof(SURFACE_ORDER[0]) == SURFACE_ORDER_COUNT);")
    return "\n".join(out.lines) + "\n"


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: gen_surface.py <output.inc>\n")
        return 2
    text = generate(load_table())
    target = argv[1]
    tmp = target + ".tmp"
    with open(tmp, "w", encoding="utf-8", newline="\n") as f:
        f.write(text)
    os.replace(tmp, target)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
