"""ZigZag: the worked bars, the plain-Python reference over several
thresholds, batch against update bit for bit, the threshold checks and the
column errors."""
import math
import random

import pytest

from harness import check_batch_equals_update, check_reset_equals_fresh
from swing_reference import zigzag_answers
from tavelo import _tavelo

PREFIX = "invalid candle: "
NAN = math.nan


def candle(h, l):
    return (l, h, l, l, 0.0, 0)


WORKED_BARS = [(100.0, 98.0), (99.0, 95.0), (99.0, 96.0), (99.75, 97.0)]


def test_worked_bars():
    z = _tavelo.ZigZag()
    assert z.threshold == 0.05 and z.warmup_period() == 2 and z.name() == "ZigZag"
    assert z.update(candle(*WORKED_BARS[0])) is None and not z.is_ready()
    assert z.update(candle(*WORKED_BARS[1])) == (100.0, 1.0)  # 95 <= 0.95 x 100, inclusive
    assert z.is_ready()
    assert z.update(candle(*WORKED_BARS[2])) is None  # 99 < 1.05 x 95 = 99.75
    assert z.update(candle(*WORKED_BARS[3])) == (95.0, -1.0)


def test_worked_batch_matrix():
    m = _tavelo.ZigZag().batch([h for h, _ in WORKED_BARS], [l for _, l in WORKED_BARS])
    assert m.shape == (4, 2)
    rows = m.tolist()
    assert all(math.isnan(v) for v in rows[0] + rows[2])
    assert rows[1] == [100.0, 1.0] and rows[3] == [95.0, -1.0]


def test_extension_comes_before_reversal():
    z = _tavelo.ZigZag()
    z.update(candle(100.0, 100.0))
    assert z.update(candle(101.0, 90.0)) is None  # only moves the extreme to 101
    assert z.update(candle(100.0, 95.0)) == (101.0, 1.0)


def walk_bars(n, seed, vol):
    rng = random.Random(seed)
    x, out = 100.0, []
    for _ in range(n):
        x *= math.exp(rng.gauss(0, vol))
        w = abs(rng.gauss(0, vol / 2)) * x
        out.append((x + w, x - w))
    return out


@pytest.mark.parametrize("threshold", [0.05, 0.01, 0.2, 0.999, 5e-324])
@pytest.mark.parametrize("seed", [1, 2])
def test_matches_reference(threshold, seed):
    bars = walk_bars(2000, seed, 0.03)
    z = _tavelo.ZigZag(threshold)
    got = [z.update(candle(h, l)) for h, l in bars]
    assert got == zigzag_answers(bars, threshold)
    assert z.threshold == threshold


def test_batch_equals_update_and_reset():
    bars = walk_bars(1500, 3, 0.03)
    make = lambda: _tavelo.ZigZag(0.04)  # noqa: E731
    ups = [(candle(h, l),) for h, l in bars]
    cols = lambda a, b: ([h for h, _ in bars[a:b]], [l for _, l in bars[a:b]])  # noqa: E731
    want = check_batch_equals_update(make, ups, cols, width=2, splits=(0.0, 0.5, 1.0))
    assert sum(1 for r in want if not math.isnan(r[0])) > 50
    check_reset_equals_fresh(make, ups, width=2)


def test_reset_keeps_threshold():
    z = _tavelo.ZigZag(0.1)
    for b in WORKED_BARS * 3:
        z.update(candle(*b))
    z.reset()
    assert not z.is_ready() and z.threshold == 0.1
    assert z.update(candle(50.0, 40.0)) is None
    assert z.update(candle(49.0, 45.0)) == (50.0, 1.0)  # the new leg started at the high 50


@pytest.mark.parametrize("threshold", [0.0, -0.0, 1.0, 1.5, -0.1, -5e-324, NAN, math.inf,
                                       -math.inf])
def test_threshold_refused(threshold):
    with pytest.raises(ValueError) as e:
        _tavelo.ZigZag(threshold)
    assert str(e.value) == "invalid period: ZigZag threshold must be a finite fraction in (0, 1)"


def test_threshold_conversion():
    assert _tavelo.ZigZag(threshold=0.999).threshold == 0.999
    assert _tavelo.ZigZag(1e-300).threshold == 1e-300
    with pytest.raises(TypeError):
        _tavelo.ZigZag("0.1")
    assert repr(_tavelo.ZigZag()).startswith("<tavelo._tavelo.ZigZag object at ")
    assert _tavelo.ZigZag.__text_signature__ == "(threshold=0.05)"


def test_batch_errors():
    z = _tavelo.ZigZag()
    with pytest.raises(ValueError) as e:
        z.batch([1.0, 2.0, 3.0], [1.0, 2.0, 3.0, 4.0])
    assert str(e.value) == "high and low must be equal length"
    assert z.batch([], []).shape == (0, 2)
    with pytest.raises(ValueError) as e:
        z.batch([100.0, 99.0], [98.0, NAN])
    assert str(e.value) == PREFIX + "open, high, low, close must all be finite"
    # the first bar was fed: the next bar can confirm a swing
    assert z.update(candle(99.0, 95.0)) == (100.0, 1.0)
    with pytest.raises(ValueError) as e:
        _tavelo.ZigZag().batch([100.0, 90.0], [98.0, 95.0])
    assert str(e.value) == PREFIX + "high must be >= low"


def test_update_candle_errors():
    z = _tavelo.ZigZag()
    z.update(candle(100.0, 98.0))
    with pytest.raises(ValueError) as e:
        z.update((99.0, 99.0, 95.0, 96.0, NAN, 0))
    assert str(e.value) == PREFIX + "volume must be finite"
    assert z.update(candle(99.0, 95.0)) == (100.0, 1.0)
