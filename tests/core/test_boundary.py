"""Module start-up, type objects, the panic exception and MemoryError."""
import gc
import json
import os
import subprocess
import sys
import textwrap
import weakref

import pytest

import tavelo
from children import python_env
from tavelo import _tavelo


def run_python(code, args=(), **env):
    full_env = python_env(**env)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code), *args],
                          capture_output=True, text=True, env=full_env, timeout=120)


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


@pytest.mark.parametrize("first", ["kept", "freed"])
def test_reimport_gives_the_same_classes(first):
    # "freed": the first module object is gone (its release hook has run)
    # before the second is made; within one run of the interpreter the types
    # stay all the same.
    r = run_python("""
        import gc, importlib, sys, weakref
        import tavelo, tavelo._tavelo as a
        first = weakref.ref(a)
        sma, matrix, names = a.SMA, a.Matrix, list(a.__all__)
        del sys.modules['tavelo._tavelo']
        if sys.argv[1] == 'freed':  # the download function refers to its module
            del a, tavelo._tavelo
            vars(tavelo).pop('fetch_binance_klines', None)
            gc.collect()
            assert first() is None
        b = importlib.import_module('tavelo._tavelo')
        assert first() is not b and b.SMA is sma and b.Matrix is matrix
        assert b.__all__ == names
        assert type(b.MACD(2, 3, 2).batch([1.0, 2.0, 3.0])) is matrix
        print('ok')
    """, args=[first])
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


@pytest.mark.skipif(os.environ.get("TAVELO_SANITIZE") == "1",
                    reason="the sanitizer's allocator aborts instead of failing the allocation")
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


# A batch over 2^22 rows under an address-space limit `headroom` MiB above
# what the process maps: enough for the columns (read in place, or copied where
# the class copies them), too little for the output: one value a row (the
# array route, and before 3.11 the bytes route) or a Matrix of several.
BATCH_WITHOUT_MEMORY = """
    import array, json, sys
    import tavelo
    from children import print_outcome_without_memory
    name, args, method, columns, headroom = json.loads(sys.argv[1])
    obj = getattr(tavelo, name)(*args)
    x = array.array("d", [100.0]) * (1 << 22)
    print_outcome_without_memory(lambda: getattr(obj, method)(*[x] * columns), headroom << 20)
"""


@pytest.mark.skipif(os.environ.get("TAVELO_SANITIZE") == "1",
                    reason="the sanitizer's allocator aborts instead of failing the allocation")
@pytest.mark.parametrize("name, args, method, columns, headroom, width", [
    ("SMA", [3], "batch", 1, 16, 1),
    ("SMA", [3], "batch_fast", 1, 16, 1),
    ("ATR", [3], "batch", 3, 16, 1),
    ("MACD", [], "batch", 1, 16, 3),
    ("MACD", [], "batch_fast", 1, 16, 3),
    ("VolumeProfile", [20, 50], "batch", 3, 16, 52),          # bin_count + 2 columns
    ("LiquidationFeatures", [], "batch", 2, 96, 5),          # its two columns are copies
])
def test_batch_without_memory_for_its_output_names_it(name, args, method, columns, headroom,
                                                      width):
    r = run_python(BATCH_WITHOUT_MEMORY, [json.dumps([name, args, method, columns, headroom])])
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout.strip().splitlines()[-1]) == [
        "MemoryError", f"cannot reserve {(1 << 22) * width * 8} bytes for the output of {method}"]


# The refusal comes from the module's own execution step, or on CPython 3.12
# and later from the interpreter itself, which turns away an extension that
# does not declare sub-interpreter support before that step runs.
SUB_INTERPRETER_REFUSALS = (
    "tavelo._tavelo cannot be imported in a sub-interpreter",
    "module tavelo._tavelo does not support loading in subinterpreters",
)
IN_SUB_INTERPRETER = """
import sys
try:
    import tavelo._tavelo
    print('imported', flush=True)
except ImportError as e:
    print('refused:', e, flush=True)
print('loaded:', sorted(m for m in sys.modules if m.startswith('tavelo')), flush=True)
"""


def test_sub_interpreter_is_refused():
    # The private module that makes sub-interpreters: _interpreters from 3.13,
    # _xxsubinterpreters before.
    r = run_python(f"""
        try:
            import _interpreters as interp
        except ImportError:
            try:
                import _xxsubinterpreters as interp
            except ImportError:
                raise SystemExit('no sub-interpreter module')
        interp.run_string(interp.create(), {IN_SUB_INTERPRETER!r})
        import tavelo  # the main interpreter still imports it afterwards
        print('main:', tavelo.SMA(1).update(2.0))
    """)
    if r.stderr.strip() == "no sub-interpreter module":
        pytest.skip("no sub-interpreter module on this interpreter")
    assert r.returncode == 0, r.stderr
    refusal, loaded, main = r.stdout.splitlines()
    assert refusal.removeprefix("refused: ") in SUB_INTERPRETER_REFUSALS, r.stdout
    assert (loaded, main) == ("loaded: []", "main: 2.0")
