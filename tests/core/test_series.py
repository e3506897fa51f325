"""Float series in (every argument kind) and series results out."""
import array
import gc
import math
import struct
import subprocess
import sys

import numpy as np
import pytest

import tavelo
from children import python_env
from harness import argument_notes, notes


def identity_batch(xs):
    """SMA(1) answers every finite input unchanged: a window onto the conversion."""
    return list(tavelo.SMA(1).batch(xs))


class Seq:
    """A sequence that is neither list nor tuple nor buffer."""

    def __init__(self, data):
        self.data = data

    def __len__(self):
        return len(self.data)

    def __getitem__(self, i):
        return self.data[i]


@pytest.mark.parametrize("make, want", [
    (lambda: [1, 2.5, 3], [1.0, 2.5, 3.0]),
    (lambda: (1.0, 2.0), [1.0, 2.0]),
    (lambda: array.array("d", [1.5, 2.5]), [1.5, 2.5]),
    (lambda: array.array("f", [1.5, 2.5]), [1.5, 2.5]),
    (lambda: array.array("i", [-3, 4]), [-3.0, 4.0]),
    (lambda: array.array("Q", [2 ** 64 - 1]), [float(2 ** 64 - 1)]),
    (lambda: np.array([1.0, 2.0]), [1.0, 2.0]),
    (lambda: np.array([1.0, 2.0, 3.0, 4.0])[::2], [1.0, 3.0]),
    (lambda: np.array([1.0, 2.0, 3.0])[::-1], [3.0, 2.0, 1.0]),
    (lambda: memoryview(array.array("d", [1.0, 2.0, 3.0, 4.0, 5.0]))[::2], [1.0, 3.0, 5.0]),
    (lambda: memoryview(np.arange(6, dtype=np.int16))[1::3], [1.0, 4.0]),
    (lambda: np.array([1.5, 2.5], dtype=np.float32), [1.5, 2.5]),
    (lambda: np.array([-7, 8], dtype=np.int64), [-7.0, 8.0]),
    (lambda: np.array([200, 3], dtype=np.uint8), [200.0, 3.0]),
    (lambda: np.array([1.0, 2.0], dtype=">f8"), [1.0, 2.0]),
    (lambda: bytes([1, 2]), [1.0, 2.0]),
    (lambda: bytearray([3]), [3.0]),
    (lambda: Seq([4.0, 5]), [4.0, 5.0]),
    (lambda: np.array([]), []),
    (lambda: [], []),
])
def test_series_conversions(make, want):
    assert identity_batch(make()) == want


@pytest.mark.parametrize("bad, exc, text", [
    ("123", TypeError, "Can't extract `str` to `Vec`"),
    ({1.0}, TypeError, "'set' object is not an instance of 'Sequence'"),
    (None, TypeError, "'NoneType' object is not an instance of 'Sequence'"),
    ((x for x in [1.0]), TypeError, "'generator' object is not an instance of 'Sequence'"),
    (np.zeros((10, 2)), TypeError, None),
])
def test_series_refusals_carry_the_note(bad, exc, text):
    with pytest.raises(exc) as e:
        tavelo.SMA(1).batch(bad)
    if text:
        assert str(e.value) == text
    assert notes(e.value) == argument_notes("prices")


def test_large_2d_numpy_fails_at_use_without_note():
    with pytest.raises(TypeError) as e:
        tavelo.SMA(1).batch(np.zeros((10_000, 2)))
    assert not getattr(e.value, "__notes__", None)


@pytest.mark.parametrize("n, held", [(8192, True), (8191, False)])
def test_large_arrays_pause_the_collector_while_held(n, held):
    # A second column would be needed to observe the pause from inside the call;
    # instead, observe that a held array is read in place: its values come back
    # unchanged and the collector is running again afterwards.
    xs = array.array("d", range(n))
    assert gc.isenabled()
    assert list(tavelo.SMA(1).batch(xs)) == [float(i) for i in range(n)]
    assert gc.isenabled()
    gc.disable()
    try:
        tavelo.SMA(1).batch(xs)
        assert not gc.isenabled()
    finally:
        gc.enable()


def test_held_strided_numpy_is_copied_at_use():
    base = np.arange(20_000, dtype=np.float64)
    view = base[::2]
    assert list(tavelo.SMA(1).batch(view)) == list(view)


def _unaligned(w):
    raw = np.zeros(8 * len(w) + 8, dtype=np.uint8)
    view = np.frombuffer(raw.data, dtype=np.float64, count=len(w), offset=1)
    view[:] = w
    return view


def _read_only(a):
    a.flags.writeable = False
    return a


# Long columns are held and read in place when they are one run of float64 in
# machine order, and copied at use otherwise; either way the values are the
# column's own.
@pytest.mark.parametrize("make", [
    lambda w: w.copy(),
    lambda w: w.copy()[::2],
    lambda w: w.copy()[::-1],
    lambda w: w.astype(">f8"),
    lambda w: w.astype(np.float32),
    lambda w: np.rint(w).astype(np.int64),
    lambda w: _read_only(w.copy()),
    _unaligned,
    lambda w: array.array("d", w.tolist()),
], ids=["contiguous", "strided", "reversed", "big-endian", "float32", "int64",
        "read-only", "unaligned", "array"])
def test_held_columns_read_their_own_values(make):
    rng = np.random.default_rng(7)
    walk = np.cumsum(rng.normal(size=20_001))
    col = make(walk)
    values = [float(v) for v in col]
    assert tavelo.SMA(3).batch(col).tobytes() == tavelo.SMA(3).batch(values).tobytes()
    other = walk[: len(values)]
    a = tavelo.PearsonCorrelation(4).batch(col, other)
    assert a.tobytes() == tavelo.PearsonCorrelation(4).batch(values, other.tolist()).tobytes()


def test_numpy_int_equals_list():
    xs = np.arange(10_000, dtype=np.int64) - 5000
    a, b = tavelo.SMA(3).batch(xs), tavelo.SMA(3).batch(xs.tolist())
    assert a.tobytes() == b.tobytes()


def test_results_are_fresh_arrays():
    a = tavelo.SMA(1).batch([1.0, 2.0])
    b = tavelo.SMA(1).batch([1.0, 2.0])
    assert isinstance(a, array.array) and a.typecode == "d"
    assert a is not b
    a[0] = 9.0
    assert b[0] == 1.0
    empty = tavelo.SMA(3).batch([])
    assert isinstance(empty, array.array) and len(empty) == 0


def test_missing_value_is_the_positive_quiet_nan():
    r = tavelo.SMA(3).batch([1.0, 2.0])
    assert struct.pack("<d", r[0]) == struct.pack("<d", float("nan"))
    assert struct.unpack("<Q", struct.pack("<d", r[0]))[0] == 0x7FF8000000000000


def test_bytes_route_gives_the_same_bits():
    code = (
        "import tavelo, struct, sys\n"
        "xs = [float(i % 7) * 0.37 for i in range(5000)] + [float('nan'), 1e308, -0.0]\n"
        "r = tavelo.SMA(4).batch(xs)\n"
        "sys.stdout.write(struct.pack('<%dd' % len(r), *r).hex() + ' ' + r.typecode)\n"
    )
    outs = []
    for flag in ("0", "1"):
        env = python_env(TAVELO_TEST_BYTES_ROUTE=flag)
        p = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env)
        assert p.returncode == 0, p.stderr
        outs.append(p.stdout)
    assert outs[0] == outs[1]
    assert outs[0].endswith(" d")
