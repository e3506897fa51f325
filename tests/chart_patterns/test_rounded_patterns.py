"""FryPanBottom and DumplingTop: the worked closes, a NumPy reference over
random windows, batch against update bit for bit, the period checks and the
column errors."""
import math
import random

import numpy as np
import pytest

from harness import check_batch_equals_update, check_reset_equals_fresh
from tavelo import _tavelo

PREFIX = "invalid candle: "
CLASSES = [("FryPanBottom", False, "frying pan bottom needs period >= 5"),
           ("DumplingTop", True, "dumpling top needs period >= 5")]


def candle(c):
    return (c, c, c, c, 0.0, 0)


def feed(obj, closes):
    return [obj.update(candle(c)) for c in closes]


@pytest.mark.parametrize("name, closes, want", [
    ("FryPanBottom", [10, 9, 8, 7, 6, 7, 8, 9, 11], 1.0),
    ("FryPanBottom", [10, 9, 8, 7, 6, 7, 8, 9, 10], 0.0),   # not above the oldest
    ("FryPanBottom", [10, 6, 8, 8, 6, 8, 8, 9, 11], 0.0),   # earliest minimum at position 1
    ("DumplingTop", [10, 11, 12, 13, 14, 13, 12, 11, 9], -1.0),
])
def test_worked_closes(name, closes, want):
    obj = getattr(_tavelo, name)()
    got = feed(obj, closes)
    assert got[:8] == [None] * 8
    assert got[8] == want
    assert obj.is_ready()


def test_dumpling_window_slides():
    obj = _tavelo.DumplingTop()
    assert feed(obj, [10, 11, 12, 13, 14, 13, 12, 11, 9, 12])[-2:] == [-1.0, 0.0]


def numpy_reference(closes, period, top):
    """Independent formulation: sliding windows, argmin/argmax (first occurrence)."""
    x = np.asarray(closes, dtype=float)
    q = period // 4
    out = [None] * (period - 1)
    for w in np.lib.stride_tricks.sliding_window_view(x, period):
        pos = int(np.argmax(w) if top else np.argmin(w))
        middle = q <= pos < period - q
        if top:
            out.append(-1.0 if (w[-1] < w[0] and middle) else 0.0)
        else:
            out.append(1.0 if (w[-1] > w[0] and middle) else 0.0)
    return out


def grid_closes(n, seed):
    rng = random.Random(seed)
    x, out = 100.0, []
    for i in range(n):
        x += rng.choice([-1.0, -0.5, 0.0, 0.5, 1.0]) * (1 + (i // 200) % 3)
        out.append(x)
    return out


@pytest.mark.parametrize("period", [5, 6, 7, 9, 12, 21])
@pytest.mark.parametrize("name, top, _msg", CLASSES)
def test_matches_references(name, top, _msg, period):
    closes = grid_closes(3000, period)
    got = feed(getattr(_tavelo, name)(period), closes)
    want = numpy_reference(closes, period, top)
    assert got == want
    assert any(v for v in want if v)


@pytest.mark.parametrize("name, top, _msg", CLASSES)
def test_batch_equals_update_and_reset(name, top, _msg):
    closes = grid_closes(1200, 4)
    rng = random.Random(1)
    bars = [(c + rng.choice([0.0, 0.5]), c - rng.choice([0.0, 0.25]), c) for c in closes]
    make = lambda: getattr(_tavelo, name)(7)  # noqa: E731
    ups = [((c, h, l, c, 1.0, 0),) for h, l, c in bars]
    cols = lambda a, b: tuple([bar[k] for bar in bars[a:b]] for k in range(3))  # noqa: E731
    check_batch_equals_update(make, ups, cols, splits=(0.0, 0.3, 1.0))
    check_reset_equals_fresh(make, ups)


@pytest.mark.parametrize("name, top, msg", CLASSES)
def test_period_checks(name, top, msg):
    cls = getattr(_tavelo, name)
    for p in (0, 1, 4):
        with pytest.raises(ValueError) as e:
            cls(p)
        assert str(e.value) == "invalid period: " + msg
    with pytest.raises(ValueError) as e:
        cls(16_777_217)
    assert str(e.value) == ("invalid period: period exceeds the maximum supported window "
                            "length (see MAX_PERIOD)")
    with pytest.raises(OverflowError):
        cls(-1)
    with pytest.raises(TypeError):
        cls(5.0)
    obj = cls(5)
    assert obj.warmup_period() == 5 and obj.name() == name
    assert cls().warmup_period() == 9
    assert cls.__text_signature__ == "(period=9)"
    assert repr(obj).startswith(f"<tavelo._tavelo.{name} object at ")


@pytest.mark.parametrize("name, top, _msg", CLASSES)
def test_reset(name, top, _msg):
    obj = getattr(_tavelo, name)(5)
    feed(obj, range(20))
    assert obj.is_ready()
    obj.reset()
    assert not obj.is_ready() and obj.warmup_period() == 5
    assert feed(obj, [1, 2, 3, 4]) == [None] * 4


@pytest.mark.parametrize("bar, text", [
    ((math.nan, 9.0, 9.5), "open, high, low, close must all be finite"),
    ((10.0, 9.0, math.inf), "open, high, low, close must all be finite"),
    ((9.0, 10.0, 9.5), "high must be >= low"),
    ((10.0, 9.0, 10.5), "high must be >= open and >= close"),
    ((10.0, 9.0, 8.5), "low must be <= open and <= close"),
])
def test_batch_bar_checks(bar, text):
    obj = _tavelo.FryPanBottom(5)
    h, l, c = ([10.0, 10.0, 10.0, 10.0, x] for x in bar)
    with pytest.raises(ValueError) as e:
        obj.batch(h, l, c)
    assert str(e.value) == PREFIX + text
    # the four bars before were fed: one more completes the window
    assert obj.update(candle(10.0)) == 0.0


def test_batch_length_and_empty():
    obj = _tavelo.DumplingTop()
    with pytest.raises(ValueError) as e:
        obj.batch([1.0, 2.0], [1.0, 2.0], [1.0])
    assert str(e.value) == "high, low, close must be equal length"
    assert list(obj.batch([], [], [])) == []
    assert not obj.is_ready()
