"""Every registered class matches its row of the surface table."""
import importlib.util
import inspect
import pathlib

import pytest

from tavelo import _tavelo

_path = pathlib.Path(__file__).resolve().parents[2] / "python" / "registry" / "surface.py"
_spec = importlib.util.spec_from_file_location("surface_table", _path)
surface = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(surface)

REGISTERED = [n for n in dict.fromkeys(_tavelo.__all__) if n in surface.CLASSES]


def method_params(cls_name, row, method):
    if method in ("update",):
        return row["update"]
    if method in ("batch", "batch_fast"):
        return row["batch"]
    return (row.get("methods_params") or {}).get(method, ())


def test_all_is_the_table_order_restricted_to_registered_names():
    registered = set(_tavelo.__all__)
    want = [n for n in surface.ORDER if n in registered]
    assert _tavelo.__all__ == want
    assert _tavelo.__all__[0] == "__version__"


@pytest.mark.parametrize("name", REGISTERED)
def test_class_surface_matches_its_row(name):
    cls = getattr(_tavelo, name)
    row = surface.CLASSES[name]
    assert cls.__module__ == "tavelo._tavelo" and cls.__qualname__ == name
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})
    if row["signature"] is None:
        assert cls.__text_signature__ is None
    else:
        sig = row["signature"]
        assert sig.startswith(name + "(")
        assert cls.__text_signature__ == sig[len(name):]
    if row["prose"]:
        assert cls.__doc__ == row["prose"]

    methods = surface.METHOD_SETS[row["set"]]
    own = [k for k, v in vars(cls).items()
           if callable(v) or isinstance(v, (staticmethod, classmethod))]
    own = [k for k in own if not k.startswith("__")]
    assert own == list(methods)
    for m in methods:
        fn = getattr(cls, m)
        prose = surface.METHOD_PROSE.get((name, m))
        assert fn.__doc__ == prose
        params = method_params(name, row, m)
        if m == "classic":
            assert fn.__text_signature__ == "()"
        else:
            assert fn.__text_signature__ == "(" + ", ".join(("$self",) + tuple(params)) + ")"

    getters = [k for k, v in vars(cls).items() if inspect.isgetsetdescriptor(v)]
    assert getters == list(row["getters"])
    for g in row["getters"]:
        assert getattr(cls, g).__doc__ == surface.GETTER_DOCS.get((name, g))
    assert ("__repr__" in vars(cls)) == row["repr"]
