"""Candle arguments (one candle per update) and column batches, through TypicalPrice."""
import array
import collections
import gc

import pytest

import tavelo

NT = collections.namedtuple("NT", "open high low close volume timestamp")
SHAPE = "candle must be a 6-tuple (open, high, low, close, volume, timestamp) or a dict"


def tp(candle):
    return tavelo.TypicalPrice().update(candle)


@pytest.mark.parametrize("candle", [
    (1.0, 2.0, 0.5, 1.5, 10.0, 0),
    (1.0, 1.0, 1.0, 1.0, 0.0, -5),
    (1.0, 2.0, 0.5, 1.5, -0.0, 0),
    NT(1.0, 2.0, 0.5, 1.5, 10.0, 0),
    {"open": 1, "high": 2, "low": 0.5, "close": 1.5, "volume": 1},
    {"open": 1, "high": 2, "low": 0.5, "close": 1.5, "volume": 1, "timestamp": 7, "x": "ignored"},
])
def test_valid_candles(candle):
    assert tp(candle) is not None


@pytest.mark.parametrize("candle, exc, text", [
    ([1.0, 2.0, 0.5, 1.5, 10.0, 0], TypeError, SHAPE),
    ("candle", TypeError, SHAPE),
    (None, TypeError, SHAPE),
    ((1.0, 2.0, 0.5, 1.5, 10.0), TypeError, SHAPE),
    ((1.0, 2.0, 0.5, 1.5, 10.0, 1.5), TypeError, SHAPE),
    ((1.0, 2.0, 0.5, 1.5, 10.0, 2 ** 63), TypeError, SHAPE),
    (("1", 2.0, 0.5, 1.5, 10.0, 0), TypeError, SHAPE),
    ((1.0, 2.0, 0.5, 1.5, -1e-300, 0), ValueError, "invalid candle: volume must be non-negative"),
    ((1.0, 2.0, 3.0, 1.5, 1.0, 0), ValueError, "invalid candle: high must be >= low"),
    ((3.0, 2.0, 3.0, 1.5, 1.0, 0), ValueError, "invalid candle: high must be >= low"),
    ((3.0, 2.0, 0.5, 1.5, 1.0, 0), ValueError, "invalid candle: high must be >= open and >= close"),
    ((0.1, 2.0, 0.5, 1.5, 1.0, 0), ValueError, "invalid candle: low must be <= open and <= close"),
    ((float("nan"), 2.0, 0.5, 1.5, 1.0, 0), ValueError,
     "invalid candle: open, high, low, close must all be finite"),
    ((1.0, float("inf"), 0.5, 1.5, 1.0, 0), ValueError,
     "invalid candle: open, high, low, close must all be finite"),
    ((1.0, 2.0, 0.5, 1.5, float("inf"), 0), ValueError, "invalid candle: volume must be finite"),
    ({"open": 1, "high": 2, "low": 0.5, "volume": 1}, ValueError, "candle missing key 'close'"),
    ({"open": 1, "high": 2, "low": 0.5, "close": "x", "volume": 1}, TypeError, None),
    ({"high": 2, "timestamp": 1.5}, TypeError, None),
    ({"open": 1, "high": 2, "low": 0.5, "close": 1, "volume": 1, "timestamp": 2 ** 63},
     OverflowError, None),
])
def test_candle_failures(candle, exc, text):
    obj = tavelo.TypicalPrice()
    with pytest.raises(exc) as e:
        obj.update(candle)
    if text is not None:
        assert str(e.value) == text
    assert not getattr(e.value, "__notes__", None)  # candle errors carry no note
    assert obj.update((1.0, 2.0, 0.5, 1.5, 1.0, 0)) is not None


def test_column_batch_stops_at_the_first_bad_bar_after_feeding_the_ones_before():
    obj = tavelo.TypicalPrice()
    with pytest.raises(ValueError) as e:
        obj.batch([2.0, 3.0, 1.0], [1.0, 1.0, 2.0], [1.5, 2.0, 1.5])
    assert str(e.value) == "invalid candle: high must be >= low"


def test_column_lengths_are_checked_before_anything_is_fed():
    with pytest.raises(ValueError) as e:
        tavelo.TypicalPrice().batch([2.0, 3.0], [1.0], [1.5, 2.0])
    assert "must be equal length" in str(e.value)


def test_collector_is_paused_while_a_large_column_is_held():
    n = 8192
    high = array.array("d", [2.0] * n)
    seen = []

    class Probe:
        def __float__(self):
            seen.append(gc.isenabled())
            return 1.0

    low = [Probe() for _ in range(n)]
    close = [1.5] * n
    assert gc.isenabled()
    tavelo.TypicalPrice().batch(high, low, close)
    assert seen and not any(seen)  # the held high column paused the collector
    assert gc.isenabled()

    seen.clear()
    tavelo.TypicalPrice().batch(array.array("d", [2.0] * (n - 1)), low[:n - 1], close[:n - 1])
    assert seen and all(seen)  # 8191 values are copied: the collector keeps running
