"""Module start-up, type objects, the panic exception and MemoryError."""
import gc
import os
import subprocess
import sys
import textwrap
import weakref

import pytest

import tavelo
from tavelo import _tavelo


def run_python(code, **env):
    full_env = dict(os.environ, **env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True,
                          text=True, env=full_env, timeout=120)


def test_module_surface():
    assert _tavelo.__doc__ == ""
    assert _tavelo.__version__ == "2.0.0"
    assert _tavelo.__all__[0] == "__version__"
    assert _tavelo.__all__[:3] == ["__version__", "Matrix", "SMA"]
    for name in _tavelo.__all__:
        assert hasattr(_tavelo, name)
    assert not hasattr(_tavelo, "MAX_PERIOD")
    assert not hasattr(_tavelo, "_test_hook")


@pytest.mark.parametrize("name", ["SMA", "Matrix"])
def test_type_objects(name):
    cls = getattr(tavelo, name)
    assert cls.__module__ == "tavelo._tavelo"
    assert cls.__name__ == cls.__qualname__ == name
    with pytest.raises(TypeError):
        type("Sub", (cls,), {})


def test_instances_have_no_dict_weakref_or_gc_tracking():
    s = tavelo.SMA(3)
    assert not gc.is_tracked(s)
    assert not hasattr(s, "__dict__")
    with pytest.raises(TypeError):
        weakref.ref(s)
    with pytest.raises(AttributeError):
        s.anything = 1
    with pytest.raises(AttributeError):
        s.period = 4
    tavelo.SMA.extra_attribute = 1  # the class object itself is mutable
    del tavelo.SMA.extra_attribute


def test_reimport_gives_the_same_classes():
    r = run_python("""
        import sys, tavelo._tavelo as a
        del sys.modules['tavelo._tavelo']
        import importlib
        b = importlib.import_module('tavelo._tavelo')
        assert a is not b and a.SMA is b.SMA and a.Matrix is b.Matrix
        assert b.__all__ == a.__all__
        print('ok')
    """)
    assert r.stdout.strip() == "ok", r.stderr


def test_panic_becomes_base_exception():
    r = run_python("""
        import tavelo._tavelo as t
        try:
            t._test_hook('panic')
        except Exception:
            print('caught as Exception')
        except BaseException as e:
            print(type(e).__name__, issubclass(type(e), BaseException), str(e))
    """, TAVELO_TEST_HOOKS="1")
    assert r.stdout.strip() == "PanicException True test panic", r.stderr


def test_bad_alloc_becomes_memory_error():
    r = run_python("""
        import tavelo._tavelo as t
        try:
            t._test_hook('bad_alloc')
        except MemoryError:
            print('MemoryError')
    """, TAVELO_TEST_HOOKS="1")
    assert r.stdout.strip() == "MemoryError", r.stderr


def test_large_legal_window_without_memory_is_memory_error():
    # An address-space limit below the 128 MiB window of SMA(2**24).
    r = run_python("""
        import resource, tavelo
        s = tavelo.SMA(3)
        soft, hard = resource.getrlimit(resource.RLIMIT_AS)
        import os
        used = int(open('/proc/self/statm').read().split()[0]) * os.sysconf('SC_PAGE_SIZE')
        resource.setrlimit(resource.RLIMIT_AS, (used + 64 * 2**20, hard))
        try:
            tavelo.SMA(2**24)
            print('allocated')
        except MemoryError:
            print('MemoryError')
    """)
    assert r.stdout.strip() == "MemoryError", r.stderr


def test_sub_interpreter_is_refused():
    r = run_python("""
        import _xxsubinterpreters as interp
        i = interp.create()
        try:
            interp.run_string(i, "import tavelo._tavelo")
            print('imported')
        except Exception as e:
            print('refused', 'sub-interpreter' in str(e))
    """)
    if "ModuleNotFoundError" in r.stderr:
        pytest.skip("no sub-interpreter module on this interpreter")
    assert r.stdout.strip() == "refused True", r.stderr
