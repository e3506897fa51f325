"""Results into NumPy and pandas, and pandas columns in.

`numpy.asarray` of every `Matrix` a batch answers is a read-only view with
`tolist()`'s bits that keeps the Matrix alive; a column that hands NumPy its
values through `__array__` (a pandas Series, ...) is read as the ndarray it
answers, and only as that, with the bits of the NumPy column of the same
type; complex numbers, dates and durations are refused, and what the
column's own code raises reaches the caller.
"""
import array
import gc
import math
import random
import re
import signal

import numpy as np
import pandas as pd
import pytest

from harness import argument_notes, notes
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


# ---------------------------------------------------------------- column kinds

class Boom(Exception):
    """Raised by a column's own code."""


class Exploding:
    def __float__(self):
        raise Boom("from __float__")

    def __index__(self):
        raise Boom("from __index__")


class LengthFails:
    """A sequence without __array__ whose __len__ raises."""

    def __init__(self, values):
        self.values = values

    def __len__(self):
        raise Boom("from __len__")

    def __getitem__(self, i):
        return self.values[i]


class ArrayFails(Column):
    def __array__(self, dtype=None, copy=None):
        raise Boom("from __array__")


class NeedsDtype(Column):
    def __array__(self, dtype):  # numpy.asarray(obj) calls obj.__array__() too
        return self.answer


def answering(answer, cls=Column):
    """A column whose items are not its values: only its `__array__` answer may be read."""
    return cls([-1.0] * 8, answer)


def exploding_at_3(b):
    return b.tolist()[:3] + [Exploding()] + b.tolist()[4:]


class Read:
    """The column reads like the NumPy column of the entry's base values (or,
    `own`, of its own values), bit for bit."""

    def __init__(self, own=False):
        self.own = own


READ = Read()
RAISES = "raises"  # Boom, as raised, with the argument note


def refused(text, pattern=False):
    """TypeError with this text ({n}: the column's length), with the argument note."""
    return ("refused", text, pattern)


def dtype_refused(dtype):
    return refused(f"expected a column of real numbers, got dtype {dtype}")


def not_an_ndarray(name):
    return refused(f"expected a numpy.ndarray from __array__, got '{name}'")


FLOAT_STAMP = "'numpy.float64' object cannot be interpreted as an integer"
DATES = lambda n: pd.Series(pd.date_range("2024-01-01", periods=n, freq="min"))  # noqa: E731
DURATIONS = lambda n: pd.Series(pd.timedelta_range(0, periods=n, freq="s"))  # noqa: E731
# pandas 2 makes dates at nanoseconds, pandas 3 at microseconds: refused alike.
DATES_DTYPE, DURATIONS_DTYPE = str(DATES(2).dtype), str(DURATIONS(2).dtype)


def _indexed(series):
    series.index = pd.RangeIndex(len(series))[::-1] * 7 + 3  # an index of its own, ignored
    return series


def _array(b):
    return array.array("d" if b.dtype.kind == "f" else "q", b.tolist())


def _range(b):
    start, step = (int(b[0]), int(b[1] - b[0])) if b.dtype.kind == "i" else (100, 1)
    return range(start, start + step * len(b), step)


# (id, column from the base values b, outcome as a price column, outcome as
# the timestamp column (None: not a kind of timestamps)). Price bases are
# whole numbers of 100 to 200, exact in every kind; timestamps are int64.
KINDS = [
    ("float64 strided", lambda b: np.repeat(b.astype(float), 2)[::2], READ, refused(FLOAT_STAMP)),
    ("float64 big-endian", lambda b: b.astype(">f8"), READ, None),
    ("float32", lambda b: b.astype(np.float32), READ, None),
    ("float16", lambda b: b.astype(np.float16), READ, None),
    ("int64", lambda b: b.astype(np.int64), READ, READ),
    ("int64 big-endian", lambda b: b.astype(">i8"), READ, READ),
    ("uint8", lambda b: b.astype(np.uint8), READ, None),
    ("uint64", lambda b: b.astype(np.uint64), READ, READ),
    ("object ndarray", lambda b: b.astype(object), READ, READ),
    ("list", lambda b: b.tolist(), READ, READ),
    ("tuple", lambda b: tuple(b.tolist()), READ, READ),
    ("range", _range, Read(own=True), READ),
    ("array", _array, READ, READ),
    ("Series", lambda b: _indexed(pd.Series(b)), READ, READ),
    ("Series float32", lambda b: pd.Series(b.astype(np.float32)), READ, None),
    ("Series Int64", lambda b: pd.Series(b.astype(np.int64), dtype="Int64"), READ, READ),
    ("Series Float64", lambda b: pd.Series(b.astype(float), dtype="Float64"), READ,
     refused(FLOAT_STAMP)),
    ("Series object", lambda b: pd.Series(b.astype(object), dtype=object), READ, READ),
    ("__array__ float64", lambda b: answering(b.astype(float)), READ, refused(FLOAT_STAMP)),
    ("__array__ int64 big-endian", lambda b: answering(b.astype(">i8")), READ, READ),
    ("__array__ float16", lambda b: answering(b.astype(np.float16)), READ, None),
    ("__array__ object", lambda b: answering(b.astype(object)), READ, READ),
    ("complex128", lambda b: b + 1j, dtype_refused("complex128"), dtype_refused("complex128")),
    ("complex64", lambda b: (b + 1j).astype(np.complex64), dtype_refused("complex64"), None),
    ("Series complex128", lambda b: pd.Series(b + 1j), dtype_refused("complex128"),
     dtype_refused("complex128")),
    ("__array__ complex128", lambda b: answering(b + 1j), dtype_refused("complex128"),
     dtype_refused("complex128")),
    *[(f"{how}{kind}64[{unit}]", (lambda how, kind, unit: lambda b: wrap(
        np.arange(len(b)).astype(f"{kind}64[{unit}]")))(how, kind, unit),
       dtype_refused(f"{kind}64[{unit}]"), dtype_refused(f"{kind}64[{unit}]"))
      for how, wrap in (("", lambda a: a), ("Series ", pd.Series), ("__array__ ", answering))
      for kind, units in (("datetime", ("ns", "us", "ms", "s")), ("timedelta", ("ns", "s")))
      for unit in units],
    ("Series of dates", lambda b: DATES(len(b)), dtype_refused(DATES_DTYPE),
     dtype_refused(DATES_DTYPE)),
    ("Series of durations", lambda b: DURATIONS(len(b)), dtype_refused(DURATIONS_DTYPE),
     dtype_refused(DURATIONS_DTYPE)),
    ("DataFrame", lambda b: pd.DataFrame({"a": b, "b": b}),
     refused("expected a one-dimensional column, got shape ({n}, 2)"),
     refused("expected a one-dimensional column, got shape ({n}, 2)")),
    ("__array__ 2-D", lambda b: answering(b.reshape(-1, 1)),
     refused("expected a one-dimensional column, got shape ({n}, 1)"),
     refused("expected a one-dimensional column, got shape ({n}, 1)")),
    ("__array__ 0-d", lambda b: answering(np.array(b[0])),
     refused("expected a one-dimensional column, got shape ()"),
     refused("expected a one-dimensional column, got shape ()")),
    ("__array__ subclass", lambda b: answering(b.view(Bogus)),
     not_an_ndarray("test_numpy_interop.Bogus"), not_an_ndarray("test_numpy_interop.Bogus")),
    ("__array__ list", lambda b: answering(b.tolist()), not_an_ndarray("list"),
     not_an_ndarray("list")),
    ("__array__ str", lambda b: answering("text"), not_an_ndarray("str"), not_an_ndarray("str")),
    ("__array__(self, dtype)", lambda b: answering(b, NeedsDtype),
     refused(r"(NeedsDtype\.)?__array__\(\) missing 1 required positional argument: 'dtype'",
             pattern=True),
     refused(r"(NeedsDtype\.)?__array__\(\) missing 1 required positional argument: 'dtype'",
             pattern=True)),
    ("__array__ raises", lambda b: answering(b, ArrayFails), RAISES, RAISES),
    ("__len__ raises", lambda b: LengthFails(b.tolist()), RAISES, RAISES),
    ("item raises", exploding_at_3, RAISES, RAISES),
    ("object ndarray item raises", lambda b: np.array(exploding_at_3(b), dtype=object),
     RAISES, RAISES),
    ("Series item raises", lambda b: pd.Series(exploding_at_3(b), dtype=object), RAISES, RAISES),
]


def _prices(n):
    return np.array([100 + (i * 37) % 101 for i in range(n)], dtype=np.float64)


def _stamps(n):
    return 1_700_000_000_000 + 60_000 * np.arange(n, dtype=np.int64)


def _flags(n):
    return [i % 3 == 0 for i in range(n)]


# (id, argument name, whether it is the timestamp column, call(column, base)):
# the column under test in one argument, plain lists in the others.
ENTRIES = [
    ("SMA", "prices", False, lambda c, b: tavelo.SMA(3).batch(c)),
    ("ATR", "close", False,
     lambda c, b: tavelo.ATR(3).batch((b + 1).tolist(), (b - 1).tolist(), c)),
    ("ATR.batch_fast", "low", False,
     lambda c, b: tavelo.ATR(3).batch_fast((b + 1).tolist(), c, b.tolist())),
    ("MFI", "volume", False,
     lambda c, b: tavelo.MFI(3).batch((b + 1).tolist(), (b - 1).tolist(), b.tolist(), c)),
    ("PearsonCorrelation", "y", False,
     lambda c, b: tavelo.PearsonCorrelation(4).batch(b[::-1].tolist(), c)),
    ("CumulativeVolumeDelta", "price", False,
     lambda c, b: tavelo.CumulativeVolumeDelta().batch(c, [1.0] * len(b), _flags(len(b)))),
    ("FundingRate", "funding_rate", False, lambda c, b: tavelo.FundingRate().batch(c)),
    ("SessionVwap", "timestamp", True, lambda c, b: tavelo.SessionVwap().batch(
        *[_prices(len(b)).tolist()] * 5, c)),
]


def _cases():
    out = []
    for kind, make, price, stamp in KINDS:
        for entry, name, is_stamp, call in ENTRIES:
            outcome = stamp if is_stamp else price
            if outcome is not None:
                out.append(pytest.param(make, outcome, name, is_stamp, call,
                                        id=f"{kind}-{entry}"))
    return out


# 40 rows are copied; 9000 are held and read in place where they can be.
@pytest.mark.parametrize("n", [40, 9000])
@pytest.mark.parametrize("make, outcome, name, is_stamp, call", _cases())
def test_column_kinds(make, outcome, name, is_stamp, call, n):
    base = _stamps(n) if is_stamp else _prices(n)
    column = make(base)
    if isinstance(outcome, Read):
        if outcome.own:
            base = np.array(list(column), dtype=base.dtype)
        assert np.array_equal(bit_array(np.asarray(call(column, base))),
                              bit_array(np.asarray(call(base, base))))
        return
    with pytest.raises(Exception) as e:
        call(column, base)
    if outcome == RAISES:
        assert type(e.value) is Boom and e.value.__context__ is None
        # A held ndarray whose values cannot be read in place is copied at
        # use, where a failure gains no note.
        if n < 8192:
            assert notes(e.value) == argument_notes(name)
        return
    _, text, pattern = outcome
    assert type(e.value) is TypeError
    text = text.format(n=n)
    assert re.fullmatch(text if pattern else re.escape(text), str(e.value)), str(e.value)
    assert notes(e.value) == argument_notes(name)


class Tick(Exception):
    """Raised by a signal handler while the column's own code runs."""


class PyArray:
    """An `__array__` written in Python, which takes a while."""

    def __init__(self, values):
        self.values = values

    def __array__(self, dtype=None, copy=None):
        for _ in range(200):
            pass
        return self.values


class PyLength(LengthFails):
    def __len__(self):
        for _ in range(200):
            pass
        return len(self.values)


class PyNumber:
    def __init__(self, v):
        self.v = v

    def __float__(self):
        return float(self.v)

    def __index__(self):
        return int(self.v)


@pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="no interval timer")
@pytest.mark.parametrize("make", [
    pd.Series, PyArray, lambda b: PyLength(b.tolist()), lambda b: [PyNumber(v) for v in b.tolist()],
], ids=["Series", "__array__ in Python", "__len__ in Python", "items in Python"])
@pytest.mark.parametrize("entry", [e for e in ENTRIES if e[0] in
                                   ("SMA", "CumulativeVolumeDelta", "SessionVwap")],
                         ids=lambda e: e[0])
def test_an_exception_from_a_signal_handler_is_never_lost(make, entry):
    """A handler that raises while the column's code runs (or anywhere in the
    call) raises out of the call, never discarded nor replaced: each arming
    of the handler raises at most once, and every raise is caught here."""
    _, _, is_stamp, call = entry
    base = _stamps(50) if is_stamp else _prices(50)
    column = make(base)
    state = {"armed": False, "raised": 0}

    def handler(signum, frame):
        if state["armed"]:
            state["armed"] = False
            state["raised"] += 1
            raise Tick

    caught = 0
    previous = signal.signal(signal.SIGALRM, handler)
    signal.setitimer(signal.ITIMER_REAL, 5e-5, 5e-5)
    try:
        for _ in range(100_000):
            if state["raised"] >= 300:
                break
            try:
                state["armed"] = True
                call(column, base)
                state["armed"] = False
            except Tick:
                caught += 1
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        state["armed"] = False
        signal.signal(signal.SIGALRM, previous)
    assert state["raised"] >= 300
    assert caught == state["raised"], f"{state['raised'] - caught} of {state['raised']} lost"
