"""An interrupt, an exit or a failed allocation raised by the caller's own
objects while an argument is converted reaches the caller as that very
exception object, on every conversion path; an ordinary failure (an
Exception other than MemoryError) keeps its usual outcome there."""
import array
import sys

import pytest

import tavelo
from harness import HAS_NOTES, argument_notes, notes

T = tavelo._tavelo
PY312 = sys.version_info >= (3, 12)
needs_buffer_dunder = pytest.mark.skipif(not PY312, reason="__buffer__ is read from 3.12 on")
needs_notes = pytest.mark.skipif(not HAS_NOTES, reason="argument notes exist from 3.11 on")
needs_fetch = pytest.mark.skipif(not hasattr(T, "fetch_binance_klines"),
                                 reason="built without the TLS library")
needs_feed = pytest.mark.skipif(not hasattr(T, "BinanceFeed"),
                                reason="built without the TLS library")

CANDLE_SHAPE = "candle must be a 6-tuple (open, high, low, close, volume, timestamp) or a dict"
TUPLE_KEY = "'tuple' object cannot be interpreted as an integer"

HIGH = [2.0, 3.0, 4.0, 5.0, 6.0]
LOW = [1.0, 1.5, 2.0, 2.5, 3.0]
CLOSE = [1.5, 2.5, 3.5, 4.5, 5.5]
VOLUME = [10.0, 11.0, 12.0, 13.0, 14.0]
STAMPS = [0, 60_000, 120_000, 86_400_000, 86_460_000]


def raiser(exc):
    def boom(*_):
        raise exc
    return boom


def float_raising(exc):
    return type("Price", (), {"__float__": raiser(exc)})()


def index_raising(exc):
    return type("Index", (), {"__index__": raiser(exc)})()


class Column:
    """A plain sequence (read through __len__ and __getitem__); the dunder
    named by `fail` raises `exc` instead."""

    def __init__(self, values, fail=None, exc=None):
        self.values, self.fail, self.exc = list(values), fail, exc

    def _check(self, name):
        if self.fail == name:
            raise self.exc

    def __len__(self):
        self._check("len")
        return len(self.values)

    def __getitem__(self, i):
        self._check("getitem")
        return self.values[i]


class IterColumn(Column):
    def __iter__(self):
        self._check("iter")
        return iter(self.values)


class BufferColumn(Column):
    def __buffer__(self, flags):
        self._check("buffer")
        raise TypeError("no buffer")


def typed_badly(attr, exc):
    """An instance of a class whose metaclass raises `exc` on reading the
    class's `attr` (its __name__ or __qualname__)."""
    class Meta(type):
        def __getattribute__(cls, name):
            if name == attr:
                raise exc
            return super().__getattribute__(name)

    return Meta("Odd", (), {})()


def refusal_noting_badly(exc):
    """An ordinary failure whose add_note raises `exc`."""
    cls = type("Refused", (ValueError,), {"add_note": raiser(exc)})
    return cls("refused")


def a_matrix():
    m = T.BollingerBands(3).batch([1.0, 2.0, 3.0, 4.0])
    assert type(m) is T.Matrix
    return m


def candle_tuple_item(e):
    return T.ATR(3).update((1.0, float_raising(e), 0.5, 1.5, 10.0, 0))


def matrix_pair_col(e):
    return a_matrix()[0, index_raising(e)]


def path(name, call, *marks):
    return pytest.param(call, id=name, marks=marks)


# call(exc): a conversion that meets `exc` raised by the caller's object.
PATHS = [
    path("constructor argument", lambda e: T.SMA(index_raising(e))),
    path("update float", lambda e: T.SMA(3).update(float_raising(e))),
    path("candle 6-tuple __float__", candle_tuple_item),
    path("candle 6-tuple __index__",
         lambda e: T.ATR(3).update((1.0, 2.0, 0.5, 1.5, 10.0, index_raising(e)))),
    path("candle dict", lambda e: T.ATR(3).update(
        {"open": 1.0, "high": float_raising(e), "low": 0.5, "close": 1.5, "volume": 1.0,
         "timestamp": 0})),
    path("list argument item", lambda e: T.OrderBookImbalanceTop1().update(
        [float_raising(e)], [1.0], [2.0], [1.0])),
    path("list argument __len__", lambda e: T.OrderBookImbalanceTop1().update(
        Column([1.0], "len", e), [1.0], [2.0], [1.0])),
    path("single column __len__", lambda e: T.SMA(3).batch(Column(CLOSE, "len", e))),
    path("multi-column __len__",
         lambda e: T.ATR(3).batch(HIGH, LOW, Column(CLOSE, "len", e))),
    path("batch_fast column __len__",
         lambda e: T.ATR(3).batch_fast(HIGH, Column(LOW, "len", e), CLOSE)),
    path("timestamp column __len__", lambda e: T.SessionVwap(0).batch(
        CLOSE, HIGH, LOW, CLOSE, VOLUME, Column(STAMPS, "len", e))),
    path("column __getitem__", lambda e: T.SMA(3).batch(Column(CLOSE, "getitem", e))),
    path("column __iter__",
         lambda e: T.ATR(3).batch(HIGH, IterColumn(LOW, "iter", e), CLOSE)),
    path("column item __float__", lambda e: T.SMA(3).batch([1.0, float_raising(e)])),
    path("column __buffer__",
         lambda e: T.ATR(3).batch(HIGH, LOW, BufferColumn(CLOSE, "buffer", e)),
         needs_buffer_dunder),
    path("batch_fast column __buffer__",
         lambda e: T.SMA(3).batch_fast(BufferColumn(CLOSE, "buffer", e)),
         needs_buffer_dunder),
    path("timestamp column __buffer__",
         lambda e: T.SessionVwap(0).batch(CLOSE, HIGH, LOW, CLOSE, VOLUME,
                                              BufferColumn(STAMPS, "buffer", e)),
         needs_buffer_dunder),
    path("Matrix[row]", lambda e: a_matrix()[index_raising(e)]),
    path("Matrix[row, col] col", matrix_pair_col),
    path("Matrix[row, col] row", lambda e: a_matrix()[index_raising(e), 0]),
    path("not a sequence: type name",
         lambda e: T.SMA(3).batch(typed_badly("__name__", e))),
    path("not a bool: type name",
         lambda e: T.SignedVolume().update(1.0, 1.0, typed_badly("__qualname__", e))),
    path("argument note", lambda e: T.SMA(index_raising(refusal_noting_badly(e))),
         needs_notes),
    path("tick aggregator",
         lambda e: T.TickAggregator(60_000).push(float_raising(e), 1.0, 0)),
    path("resampler",
         lambda e: T.Resampler(60_000).update(1.0, 2.0, 0.5, 1.5, 1.0, index_raising(e))),
    path("download argument",
         lambda e: T.fetch_binance_klines("BTCUSDT", index_raising(e), 10), needs_fetch),
    path("feed argument", lambda e: T.BinanceFeed("btcusdt", index_raising(e)), needs_feed),
]


@pytest.mark.parametrize("exc_type", [KeyboardInterrupt, SystemExit, MemoryError])
@pytest.mark.parametrize("call", PATHS)
def test_fatal_exception_reaches_the_caller(call, exc_type):
    exc = exc_type()
    with pytest.raises(exc_type) as e:
        call(exc)
    assert e.value is exc
    assert e.value.__cause__ is None


class Interrupt(BaseException):
    pass


class Exhausted(MemoryError):
    pass


class Refusal(Exception):
    pass


@pytest.mark.parametrize("exc_type, passes", [
    (GeneratorExit, True),
    (Interrupt, True),
    (Exhausted, True),
    (Refusal, False),
    (ValueError, False),
])
def test_which_exceptions_pass(exc_type, passes):
    # Every exception that is not an Exception, and MemoryError with its
    # subclasses, pass; any other Exception is the candle's TypeError.
    exc = exc_type()
    for call in (candle_tuple_item, matrix_pair_col):
        with pytest.raises(BaseException) as e:
            call(exc)
        if passes:
            assert e.value is exc
        else:
            assert type(e.value) is TypeError and e.value.__context__ is None


# Ordinary failures on the same paths: each check asserts today's outcome.
def check_candle_item(item_at_1, item_at_5):
    with pytest.raises(TypeError) as e:
        T.ATR(3).update((1.0, item_at_1, 0.5, 1.5, 10.0, item_at_5))
    assert str(e.value) == CANDLE_SHAPE
    assert notes(e.value) is None


def check_read_as_sequence(make_call):
    # A failing __len__ reaches the caller as the very object raised; a
    # failing __buffer__ is passed over: the column reads as the plain list.
    def bits_of(col):
        return array.array("d", make_call(col)).tobytes()

    plain = bits_of(lambda values: values)
    refusal = ValueError("no length")
    with pytest.raises(ValueError) as e:
        make_call(lambda values: Column(values, "len", refusal))
    assert e.value is refusal
    if PY312:
        assert bits_of(lambda values: BufferColumn(values, "buffer", ValueError())) == plain


def check_matrix_key(key):
    with pytest.raises(TypeError) as e:
        a_matrix()[key]
    assert str(e.value) == TUPLE_KEY


def check_type_text(call, text, name):
    with pytest.raises(TypeError) as e:
        call()
    assert str(e.value) == text
    assert notes(e.value) == argument_notes(name)


def check_note_refused():
    refusal = refusal_noting_badly(ValueError("no note"))
    with pytest.raises(ValueError) as e:
        T.SMA(index_raising(refusal))
    assert e.value is refusal and notes(e.value) is None


@pytest.mark.parametrize("check", [
    pytest.param(lambda: check_candle_item(float_raising(ValueError()), 0), id="6-tuple __float__"),
    pytest.param(lambda: check_candle_item("2.0", 0), id="6-tuple str item"),
    pytest.param(lambda: check_candle_item(2.0, index_raising(ValueError())),
                 id="6-tuple __index__"),
    pytest.param(lambda: check_candle_item(2.0, 1.5), id="6-tuple float timestamp"),
    pytest.param(lambda: check_read_as_sequence(lambda col: T.SMA(3).batch(col(CLOSE))),
                 id="single column"),
    pytest.param(lambda: check_read_as_sequence(
        lambda col: T.ATR(3).batch(HIGH, col(LOW), CLOSE)), id="multi-column"),
    pytest.param(lambda: check_read_as_sequence(
        lambda col: T.ATR(3).batch_fast(col(HIGH), LOW, CLOSE)), id="batch_fast"),
    pytest.param(lambda: check_read_as_sequence(
        lambda col: T.SessionVwap(0).batch(CLOSE, HIGH, LOW, CLOSE, VOLUME, col(STAMPS))),
        id="timestamp column"),
    pytest.param(lambda: check_read_as_sequence(
        lambda col: [T.OrderBookImbalanceTop1().update(col([2.0, 1.0]), [1.0, 3.0], [3.0], [2.0])]),
        id="list argument"),
    pytest.param(lambda: check_matrix_key((0, 1.5)), id="Matrix key float"),
    pytest.param(lambda: check_matrix_key((0, index_raising(ValueError()))), id="Matrix key col"),
    pytest.param(lambda: check_matrix_key((index_raising(ValueError()), 0)), id="Matrix key row"),
    pytest.param(lambda: check_type_text(
        lambda: T.SMA(3).batch(typed_badly("__name__", ValueError())),
        "'<unknown>' object is not an instance of 'Sequence'", "prices"), id="type name"),
    pytest.param(lambda: check_type_text(
        lambda: T.SignedVolume().update(1.0, 1.0, typed_badly("__qualname__", ValueError())),
        "'<unknown>' object is not an instance of 'bool'", "is_buy"), id="bool type name"),
    pytest.param(check_note_refused, marks=needs_notes, id="argument note refused"),
])
def test_ordinary_failure_keeps_its_outcome(check):
    check()


@needs_buffer_dunder
def test_failed_buffer_copy_is_not_read_as_a_sequence():
    np = pytest.importorskip("numpy")
    # A float64 buffer of 2**62 bytes over one value: copying it out cannot
    # be allocated, and the column must not fall back to its items.
    huge = np.lib.stride_tricks.as_strided(np.zeros(1), shape=(2 ** 59,), strides=(0,))

    class Huge(Column):
        def __buffer__(self, flags):
            return memoryview(huge)

    with pytest.raises(MemoryError):
        T.SMA(3).batch(Huge(CLOSE))
