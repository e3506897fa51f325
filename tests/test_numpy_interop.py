"""Results into NumPy and pandas, and pandas columns in.

`numpy.asarray` of every `Matrix` a batch answers is a read-only view with
`tolist()`'s bits that keeps the Matrix alive; a column that hands NumPy its
values through `__array__` (a pandas Series, ...) is read as the ndarray it
answers, with the bits of the NumPy column of the same type.
"""
import gc
import math
import random

import numpy as np
import pandas as pd
import pytest

from test_every_class import candle_path, ctor_args, surface
from tavelo import _tavelo
import tavelo

N = 300


def _columns():
    rng = random.Random(3)
    walk = [100.0]
    for _ in range(N - 1):
        walk.append(walk[-1] + rng.gauss(0, 1))
    bars = [(o, h, l, c, v, 60_000 * i)
            for i, (o, h, l, c, v, _) in enumerate(candle_path(walk, 1))]
    cols = dict(zip(("open", "high", "low", "close", "volume", "timestamp"),
                    map(list, zip(*bars))))
    other = [50 + 0.5 * x + rng.gauss(0, 0.5) for x in walk]
    level = [1000 + 10 * rng.random() for _ in walk]
    for name in ("prices", "a", "x", "asset", "price", "mid"):
        cols[name] = cols["close"]
    for name in ("b", "y", "benchmark"):
        cols[name] = other
    cols["size"] = cols["volume"]
    cols["is_buy"] = [i % 3 == 0 for i in range(N)]
    cols["funding_rate"] = [1e-4 * rng.gauss(0, 1) for _ in range(N)]
    return cols, level


COLUMNS, LEVEL = _columns()


def _make(name):
    return getattr(_tavelo, name)(*ctor_args(surface.CLASSES[name]["signature"], False))


def _matrix_classes():
    """(name, column names) of every class whose batch answers a Matrix on
    the columns above (the breadth and order-book classes answer arrays)."""
    out = []
    for name in dict.fromkeys(_tavelo.__all__):
        row = surface.CLASSES.get(name)
        if not row or row["signature"] is None or row["batch"] is None:
            continue
        if row["batch"][0] in ("snapshots", "change"):
            continue
        try:
            obj = _make(name)
        except ValueError:  # DecyclerOscillator: its defaults need fast < slow
            continue
        if isinstance(obj.batch(*[COLUMNS.get(c, LEVEL) for c in row["batch"]]), tavelo.Matrix):
            out.append((name, row["batch"]))
    return out


MATRIX_CLASSES = _matrix_classes()


def bit_array(a):
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def test_every_matrix_class_is_found():
    assert len(MATRIX_CLASSES) == 108


@pytest.mark.parametrize("name,cols", MATRIX_CLASSES, ids=[n for n, _ in MATRIX_CLASSES])
def test_asarray_is_a_read_only_view_with_tolist_bits(name, cols):
    m = _make(name).batch(*[COLUMNS.get(c, LEVEL) for c in cols])
    a = np.asarray(m)
    assert a.dtype == np.float64 and a.shape == m.shape
    assert a.flags.c_contiguous and not a.flags.writeable and a.base is m
    assert np.array_equal(bit_array(a), bit_array(m.tolist()))
    assert np.shares_memory(a, np.asarray(m))  # no copy
    empty = _make(name).batch(*[[] for _ in cols])
    assert np.asarray(empty).shape == (0, m.shape[1]) == empty.shape


def test_the_view_outlives_the_matrix():
    m = tavelo.MACD(12, 26, 9).batch(np.linspace(100.0, 140.0, 50_000))
    a = np.asarray(m)
    want = np.array(m.tolist())
    del m
    gc.collect()
    # Reuse freed memory of the same size: a view of freed memory would see these.
    scratch = [np.full(a.size, 7.0) for _ in range(8)]
    assert np.array_equal(a, want, equal_nan=True) and len(scratch) == 8


def test_the_view_refuses_writes_and_a_copy_leaves_the_matrix_alone():
    m = tavelo.MACD(2, 3, 2).batch(np.arange(10.0))
    before = bit_array(m.tolist())
    a = np.asarray(m)
    with pytest.raises(ValueError, match="read-only"):
        a[-1, 0] = 99.0
    with pytest.raises(ValueError, match="WRITEABLE"):
        a.setflags(write=True)
    c = np.array(m)
    assert c.flags.writeable and not np.shares_memory(c, a)
    c[:] = 99.0
    assert np.array_equal(bit_array(m.tolist()), before)
    frame = pd.DataFrame(np.asarray(m), columns=["macd", "signal", "histogram"])
    assert frame.shape == (10, 3)
    assert np.array_equal(bit_array(frame["histogram"]), before[:, 2])


NAN = float("nan")
# (Series, the NumPy column of that type it must read like); each has a NaN
# (or a missing value) and an index of its own.
BASE = [1.0, 4.0, NAN, 2.5, 8.0, 3.0, 6.5, NAN, 5.0, 7.0]
SERIES_CASES = {
    "float64": (lambda v: pd.Series(v), lambda v: np.array(v)),
    "float32": (lambda v: pd.Series(v, dtype="float32"), lambda v: np.array(v, dtype=np.float32)),
    "int64": (lambda v: pd.Series(np.nan_to_num(v).astype(np.int64) * 3),
              lambda v: np.nan_to_num(v).astype(np.int64) * 3),
    "strided": (lambda v: pd.Series(np.repeat(v, 2)[::2], copy=False),
                lambda v: np.repeat(v, 2)[::2]),
    "Float64 with NA": (lambda v: pd.Series([None if math.isnan(x) else x for x in v], dtype="Float64"),
                        lambda v: np.array(v)),
    "Int64 with NA": (lambda v: pd.Series([None if math.isnan(x) else int(x) for x in v], dtype="Int64"),
                      lambda v: np.array([NAN if math.isnan(x) else float(int(x)) for x in v])),
}


# 10 rows are copied, 10,000 read in place (the held path).
@pytest.mark.parametrize("repeat", [1, 1000], ids=["short", "long"])
@pytest.mark.parametrize("case", sorted(SERIES_CASES))
def test_series_reads_as_its_numpy_column(case, repeat):
    values = BASE * repeat
    make_series, make_array = SERIES_CASES[case]
    series, column = make_series(values), make_array(values)
    if isinstance(series, pd.Series):
        series.index = pd.RangeIndex(len(values))[::-1] * 7 + 3
    assert np.array_equal(bit_array(tavelo.SMA(3).batch(series)),
                          bit_array(tavelo.SMA(3).batch(column)))


def _series(values, offset=10**6):
    return pd.Series(values, index=np.arange(len(values)) + offset)


# One class per kind of batch column: candles, pairs, timestamps, trades, derivatives.
COLUMN_KINDS = ["ATR", "PearsonCorrelation", "SessionVwap", "CumulativeVolumeDelta", "FundingRate"]


@pytest.mark.parametrize("name", COLUMN_KINDS)
def test_every_kind_of_column_takes_a_series(name):
    cols = surface.CLASSES[name]["batch"]
    arrays = [np.array(COLUMNS.get(c, LEVEL)) for c in cols]
    got = _make(name).batch(*[_series(a) for a in arrays])
    want = _make(name).batch(*arrays)
    assert np.array_equal(bit_array(np.asarray(got)), bit_array(np.asarray(want)))


@pytest.mark.parametrize("call", [
    lambda s: tavelo.SMA(3).batch(s),
    lambda s: tavelo.CumulativeVolumeDelta().batch(s, [1.0, 2.0], [True, False]),
    lambda s: tavelo.SessionVwap().batch([1.0] * 2, [1.0] * 2, [1.0] * 2, [1.0] * 2, [1.0] * 2, s),
], ids=["prices", "trade column", "timestamps"])
def test_a_column_of_strings_is_a_type_error(call):
    with pytest.raises(TypeError):
        call(pd.Series(["1.0", "2.0"], index=[5, 9]))


class Column:
    """A sequence whose `__array__` answers `answer` (by default its values as
    an ndarray), and which claims 9,000,000 values at a 128-byte buffer through
    the array interface."""

    tiny = np.zeros(16)

    def __init__(self, values, answer=None):
        self.values = values
        self.answer = np.asarray(values) if answer is None else answer

    def __array__(self, dtype=None, copy=None):
        return self.answer

    @property
    def __array_interface__(self):
        return {"version": 3, "typestr": "<f8", "shape": (9_000_000,), "strides": None,
                "data": (self.tiny.__array_interface__["data"][0], False)}

    def __len__(self):
        return len(self.values)

    def __getitem__(self, i):
        return self.values[i]


class Bogus(np.ndarray):
    pass


@pytest.mark.parametrize("answer", [None, np.zeros(5).view(Bogus), np.zeros((9000, 1)),
                                    [0.0] * 9000, "text"],
                         ids=["ndarray", "subclass", "2-d", "list", "str"])
def test_only_an_ndarray_from_array_is_trusted(answer):
    """The column is read from what `__array__` answers only when that is
    numpy's own one-dimensional ndarray, else item by item; the array
    interface, an address nothing can check, is never read."""
    values = [float(i % 7) for i in range(9000)]
    want = bit_array(tavelo.SMA(3).batch(values))
    assert np.array_equal(bit_array(tavelo.SMA(3).batch(Column(values, answer))), want)
