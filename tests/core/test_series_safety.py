"""Column input from hostile Python objects: no claim of an object that is not
numpy's own array is ever read as an address, and no in-place address is kept
across Python code. Each case runs in a child interpreter, so that a
regression fails the test instead of killing the run."""
import os
import subprocess
import sys
import textwrap

import pytest


def run_child(code, **env):
    p = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True, text=True, timeout=300, env=dict(os.environ, **env),
    )
    assert p.returncode == 0, f"child failed ({p.returncode}):\n{p.stdout}\n{p.stderr}"
    assert p.stdout.strip().endswith("ok"), p.stdout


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


# The real ndarray is still recognised: a long float64 one is held (the
# collector is paused while the next column converts) and read in place.
class Probe:
    seen = []

    def __init__(self, v):
        self.v = v

    def __float__(self):
        Probe.seen.append(gc.isenabled())
        return float(self.v)


xs = np.arange(10_000, dtype=np.float64)
ys = [Probe(v) for v in range(10_000)]
assert gc.isenabled()
r = tavelo.PearsonCorrelation(5).batch(xs, ys)
assert Probe.seen and not any(Probe.seen)
assert gc.isenabled()
assert r.tobytes() == tavelo.PearsonCorrelation(5).batch(xs.tolist(), list(range(10_000))).tobytes()
check()                                    # and the fake still is not
print("ok")
"""


def test_a_class_named_numpy_ndarray_is_never_read_through_its_interface():
    run_child(FAKE_NDARRAY)
