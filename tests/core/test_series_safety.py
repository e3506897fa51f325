"""Column input from hostile Python objects: no claim of an object that is not
numpy's own array is ever read as an address, and no in-place address is kept
across Python code. Each case runs in a child interpreter, so that a
regression fails the test instead of killing the run."""
import subprocess
import sys
import textwrap

import pytest

from children import python_env


def run_child(code, *argv, **env):
    p = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code), *argv],
        capture_output=True, text=True, timeout=300, env=python_env(**env),
    )
    assert p.returncode == 0, f"child failed ({p.returncode}):\n{p.stdout}\n{p.stderr}"
    if p.stdout.strip().endswith("not reproduced"):
        pytest.skip("no collection ran during the conversion on this interpreter")
    assert p.stdout.strip().endswith("ok"), p.stdout


# Child code: held_check() asserts that a long float64 ndarray is recognised
# as numpy's array, held (the collector is paused while the next column
# converts) and read in place.
NDARRAY_HELD = """

class Probe:
    seen = []

    def __init__(self, v):
        self.v = v

    def __float__(self):
        Probe.seen.append(gc.isenabled())
        return float(self.v)


def held_check():
    xs = np.arange(10_000, dtype=np.float64)
    Probe.seen = []
    assert gc.isenabled()
    r = tavelo.PearsonCorrelation(5).batch(xs, [Probe(v) for v in range(10_000)])
    assert Probe.seen and not any(Probe.seen), "numpy's array was not held"
    assert gc.isenabled()
    want = tavelo.PearsonCorrelation(5).batch(xs.tolist(), list(range(10_000)))
    assert r.tobytes() == want.tobytes()

"""


FAKE_NDARRAY = """
import array, collections, gc, sys, types
import tavelo

buf = array.array("d", [float(i * i % 7) for i in range(16)])
addr, _ = buf.buffer_info()
CLAIM = 9_000_000  # 72 MB claimed over a 128-byte buffer


class ndarray:
    # Calls itself numpy.ndarray and lies about its memory.
    __module__ = "numpy"

    def __len__(self):
        return CLAIM

    def __getitem__(self, i):
        return buf[i]  # an IndexError past the 16 real values ends the iteration

    @property
    def __array_interface__(self):
        return {"version": 3, "typestr": "<f8", "shape": (CLAIM,),
                "strides": None, "data": (addr, False)}


assert ndarray.__qualname__ == "ndarray"
want = tavelo.SMA(3).batch(buf).tobytes()
want2 = tavelo.PearsonCorrelation(3).batch(buf, buf).tobytes()


def check():
    assert tavelo.SMA(3).batch(ndarray()).tobytes() == want
    assert tavelo.PearsonCorrelation(3).batch(ndarray(), buf).tobytes() == want2


# A type from the C library with a lying __array_interface__ of its own.
od = collections.OrderedDict((i, i) for i in range(10_000))
od.__array_interface__ = ndarray().__array_interface__


def check_static():
    try:
        tavelo.SMA(3).batch(od)
    except TypeError as e:
        assert str(e) == "'OrderedDict' object is not an instance of 'Sequence'", e
    else:
        raise AssertionError("a mapping was read as a column")


assert "numpy" not in sys.modules
check()                                    # numpy not loaded

fake = types.ModuleType("numpy")           # a stand-in numpy naming the fake
fake.ndarray = ndarray
sys.modules["numpy"] = fake
check()
fake.ndarray = collections.OrderedDict     # ... or a type of the C library
check_static()
del sys.modules["numpy"]

import numpy as np                         # the real numpy, loaded afterwards
check()
""" + NDARRAY_HELD + """
held_check()                               # the real ndarray is still recognised
check()                                    # and the fake still is not
print("ok")
"""


def test_a_class_named_numpy_ndarray_is_never_read_through_its_interface():
    run_child(FAKE_NDARRAY)


OTHER_NUMPY_TYPE = """
import gc, sys, types
import numpy as np
import tavelo

# A rewritten numpy module that names another of numpy's own types ndarray,
# consulted before any real array was seen: never taken for the array type.
real = sys.modules["numpy"]
fake = types.ModuleType("numpy")
fake.ndarray = np.flatiter
sys.modules["numpy"] = fake
flat = np.arange(20_000, dtype=np.float64).flat
try:
    tavelo.SMA(1).batch(flat)
except TypeError:
    pass
sys.modules["numpy"] = real
""" + NDARRAY_HELD + """
held_check()                               # the real array is still recognised
print("ok")
"""


def test_another_numpy_type_named_ndarray_is_not_taken_for_the_array_type():
    run_child(OTHER_NUMPY_TYPE)


REPLACED_VERSION = """
import sys
sys.version_info = (3, 10, 0, "final", 0)    # the program lies about the interpreter
import tavelo

try:
    tavelo.SMA(3).batch(["x"])
except TypeError as e:
    notes = getattr(e, "__notes__", [])
assert notes == ["while processing 'prices'"], notes
print("ok")
"""


@pytest.mark.skipif(sys.version_info < (3, 11), reason="exception notes arrived in 3.11")
def test_the_interpreter_version_is_the_interpreters_own():
    # Which of the interpreter's functions the binding uses follows the
    # running interpreter, not sys.version_info (seen here in the argument note).
    run_child(REPLACED_VERSION)


FAKE_ARRAY_MODULE = """
import sys, types


class array:
    # Stands in for array.array and claims 2**37 doubles at address 8.
    typecode = "d"

    def __init__(self, *args):
        pass

    def __len__(self):
        return 1 << 37

    def buffer_info(self):
        return (8, 1 << 37)


fake = types.ModuleType("array")
fake.array = array
sys.modules["array"] = fake
try:
    import tavelo
except ImportError as e:
    assert str(e) == "array.array is not the interpreter's own type", e
else:
    raise AssertionError("imported over a stand-in array module")
print("ok")
"""


def test_the_array_type_is_the_interpreters_own():
    run_child(FAKE_ARRAY_MODULE)


MOVED_COLUMN = """
import array, gc, math, sys

# The collector's own switches, kept before the program replaces its gc
# module's functions (an optional third argument names the one replaced): the
# pause must not depend on them.
isenabled, enable = gc.isenabled, gc.enable
REPLACED = sys.argv[3] if len(sys.argv) > 3 else ""
if REPLACED == "isenabled":
    gc.isenabled = lambda: False
elif REPLACED == "disable":
    gc.disable = lambda: None
elif REPLACED == "enable":
    gc.enable = lambda: None
import tavelo

N = 10_000
GROW = sys.argv[2] == "grow"  # the finalizer lengthens the column instead
keep = []
litter = []


class Bit:
    # A tracked object that no free list recycles: each one counts as an
    # allocation for the collector's trigger.
    pass


class Mover:
    # Cyclic garbage whose finalizer moves the target's buffer (same length,
    # same values, new memory, junk left in the memory it left), plants its
    # successor and leaves a few live objects behind, so that the very next
    # allocation of a tracked object starts the next collection.
    target = None
    moves = 0

    def __init__(self):
        self.me = self

    def __del__(self):
        t = Mover.target
        if t is None:
            return
        if GROW:
            t.append(t[-1])
        else:
            where, n = t.buffer_info()
            data = t.tobytes()
            del t[:]                             # frees the old memory ...
            spare = []
            for _ in range(16):                  # ... and fills it with junk
                junk = array.array("d", [-1e300]) * n
                if junk.buffer_info()[0] == where:
                    keep.append(junk)
                    del keep[:-4]
                    break
                spare.append(junk)
            t.frombytes(data)                    # new memory, same values
            del spare
        Mover.moves += 1
        Mover()
        litter.extend((Bit(), Bit(), Bit()))


class Arm:
    # A column element whose conversion restarts the collector, makes every
    # collection reach the successors that finalizers plant (young ones stay
    # young while an older generation is collected), plants the first and
    # leaves live objects behind, so that the first collection comes while the
    # column converts, after the held columns were taken.
    def __init__(self, v):
        self.v = v

    def arm(self):
        enable()
        gc.set_threshold(1, 0, 0)
        Mover()
        litter.extend((Bit(), Bit(), Bit()))

    def __float__(self):
        self.arm()
        return float(self.v)

    def __index__(self):
        self.arm()
        return int(self.v)


close = [100.0 + math.sin(i / 7.0) * 5.0 for i in range(N)]
cols = {
    "open": [c - 0.25 for c in close],
    "high": [c + 1.0 + (i % 3) for i, c in enumerate(close)],
    "low": [c - 1.0 - (i % 5) * 0.5 for i, c in enumerate(close)],
    "close": close,
    "volume": [1.0 + (i % 11) for i in range(N)],
    "timestamp": [1_700_000_000_000 + i * 60_000 for i in range(N)],
}

CASES = [
    (lambda: tavelo.TypicalPrice(), "batch", ["high", "low", "close"]),
    (lambda: tavelo.ATR(14), "batch", ["high", "low", "close"]),
    (lambda: tavelo.ATR(14), "batch_fast", ["high", "low", "close"]),
    (lambda: tavelo.CCI(20), "batch", ["high", "low", "close"]),
    (lambda: tavelo.Stochastic(), "batch", ["high", "low", "close"]),
    (lambda: tavelo.VolumeProfile(20, 10), "batch", ["high", "low", "volume"]),
    (lambda: tavelo.RunBars(5), "batch", ["open", "high", "low", "close"]),
    (lambda: tavelo.TickBars(100), "batch", ["open", "high", "low", "close", "volume"]),
    (lambda: tavelo.SessionVwap(), "batch", ["open", "high", "low", "close", "volume", "timestamp"]),
]


def bits(r):
    if isinstance(r, array.array):
        return r.tobytes()
    return array.array("d", [x for row in r.tolist() for x in row]).tobytes()


# One case per interpreter: the collector's state is the same for each.
make, method, names = CASES[int(sys.argv[1])]
want = bits(getattr(make(), method)(*[cols[n] for n in names]))
# Every column but the last is a held array('d'); the first is the one moved;
# the last converts element by element and arms the collector.
args = [array.array("d", cols[n]) for n in names[:-1]]
last = list(cols[names[-1]])
last[0] = Arm(last[0])
Mover.target = args[0]
assert isenabled()
try:
    got = getattr(make(), method)(*args, last)
except (RuntimeError, ValueError) as e:
    got = e
finally:
    Mover.target = None
    gc.set_threshold(700, 10, 10)
if Mover.moves == 0:
    # The collector ran no finalizer during the conversion (newer interpreters
    # defer collections to points this scenario does not reach): nothing to see.
    print("not reproduced")
    sys.exit(0)
assert isenabled()
if GROW:
    # Lengthened while held: refused, before or after its length was taken.
    assert isinstance(got, Exception), "a column that grew was read"
    assert str(got) == "a column changed size during the call" or \\
        str(got).endswith("must be equal length"), got
else:
    assert not isinstance(got, Exception), got
    assert bits(got) == want
    assert args[0].tobytes() == array.array("d", cols[names[0]]).tobytes()
print("ok")
"""


# From 3.12 the interpreter runs a due collection only at its own check points
# in Python code, so the finalizer cannot be placed reliably inside one
# conversion: it may run only after the call has returned.
deferred_collections = pytest.mark.skipif(
    sys.version_info >= (3, 12),
    reason="collections run only at the interpreter's check points from 3.12")


@deferred_collections
@pytest.mark.parametrize("route", ["0", "1"])
@pytest.mark.parametrize("case", range(MOVED_COLUMN.count("(lambda: tavelo.")))
def test_a_column_moved_by_a_finalizer_during_a_later_conversion(case, route):
    run_child(MOVED_COLUMN, str(case), "move", TAVELO_TEST_BYTES_ROUTE=route)


@deferred_collections
@pytest.mark.parametrize("replaced", ["isenabled", "disable", "enable"])
@pytest.mark.parametrize("case", range(MOVED_COLUMN.count("(lambda: tavelo.")))
def test_the_collector_pause_ignores_the_gc_module_functions(case, replaced):
    # A program that replaced gc.isenabled, gc.disable or gc.enable before the
    # import still gets the collector paused while the columns' addresses are
    # read (on the route of interpreters before 3.11, where reading one makes
    # tracked objects), and running again afterwards.
    run_child(MOVED_COLUMN, str(case), "move", replaced, TAVELO_TEST_BYTES_ROUTE="1")


@deferred_collections
@pytest.mark.parametrize("case", range(MOVED_COLUMN.count("(lambda: tavelo.")))
def test_a_column_lengthened_by_a_finalizer_is_refused(case):
    run_child(MOVED_COLUMN, str(case), "grow")
