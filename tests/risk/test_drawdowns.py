"""Drawdown measures of a level series: MaxDrawdown, UlcerIndex, PainIndex,
AverageDrawdown (rolling windows), DrawdownDuration and RecoveryFactor."""
import inspect
import math
import random

import numpy as np
import pytest

import tavelo
from harness import (assert_rows_equal, check_batch_equals_update, check_period_errors,
                     check_price_class, same_bits, update_as_row)

NAN = float("nan")
INF = float("inf")
WINDOWED = [tavelo.MaxDrawdown, tavelo.UlcerIndex, tavelo.PainIndex, tavelo.AverageDrawdown]


@pytest.mark.parametrize("make", [lambda: tavelo.MaxDrawdown(9), lambda: tavelo.UlcerIndex(6),
                                  lambda: tavelo.PainIndex(9), lambda: tavelo.AverageDrawdown(9),
                                  lambda: tavelo.RecoveryFactor()])
def test_batch_equals_update_and_reset(make):
    check_price_class(make, methods=("batch", "batch_fast"))


def test_drawdown_duration_batch_equals_update():
    check_price_class(tavelo.DrawdownDuration)
    assert not hasattr(tavelo.DrawdownDuration(), "batch_fast")


@pytest.mark.parametrize("cls", WINDOWED, ids=lambda c: c.__name__)
def test_period_errors(cls):
    check_period_errors(cls)
    assert cls(1).period == 1


@pytest.mark.parametrize("cls, sig, warm", [
    (tavelo.MaxDrawdown, "(period)", 5), (tavelo.UlcerIndex, "(period=14)", 9),
    (tavelo.PainIndex, "(period)", 5), (tavelo.AverageDrawdown, "(period)", 5),
])
def test_surface(cls, sig, warm):
    obj = cls(5)
    assert repr(obj) == f"{cls.__name__}(period=5)" and obj.name() == cls.__name__
    assert str(inspect.signature(cls)) == sig and obj.warmup_period() == warm
    for c in (tavelo.DrawdownDuration, tavelo.RecoveryFactor):
        assert repr(c()) == f"{c.__name__}()" and c().warmup_period() == 1
        assert str(inspect.signature(c)) == "()"


def test_max_drawdown_worked_values():
    m = tavelo.MaxDrawdown(3)
    assert [m.update(v) for v in (100, 75, 90, 120, 60)] == [None, None, 0.25, 0.0, 0.5]


def test_ulcer_worked_values():
    u = tavelo.UlcerIndex(2)
    assert u.value is None
    assert [u.update(v) for v in (100, 50, 100)] == [None, None, math.sqrt(1250.0)]
    assert u.value == math.sqrt(1250.0) and u.is_ready()
    u.reset()
    assert u.value is None and not u.is_ready()
    u3 = tavelo.UlcerIndex(3)
    got = [u3.update(v) for v in (10, 9, 8, 11, 12)]
    assert got[:4] == [None] * 4 and got[4] is not None


def test_ulcer_zero_maximum_gives_zero_square():
    assert list(tavelo.UlcerIndex(2).batch([0.0, -1.0, 0.0, -2.0]))[2:] == [0.0, 0.0]


def test_average_drawdown_worked_value():
    assert tavelo.AverageDrawdown(4).batch([100, 75, 100, 50])[-1] == 0.375


@pytest.mark.parametrize("cls", [tavelo.MaxDrawdown, tavelo.PainIndex, tavelo.AverageDrawdown])
@pytest.mark.parametrize("xs", [[1, 2, 3, 4], [5, 5, 5, 5], [0, -1, -3, -2]])
def test_no_drawdown_windows(cls, xs):
    assert cls(4).batch(xs)[-1] == 0.0


@pytest.mark.parametrize("cls", WINDOWED, ids=lambda c: c.__name__)
def test_period_one_gives_zero(cls):
    assert list(cls(1).batch([3.0, 1.0, 2.0, 0.5])) == [0.0] * 4


# Columns through the edges of the since-the-first-level batches: non-finite
# values before the first level (nothing started), ties with the peak, signed
# zeros, a first level of zero (never an answer), negative levels, and swings
# that overflow the drawdown and the return (infinite, infinite over infinite).
SINCE_FIRST_EDGES = [
    [NAN, INF, -INF, 5.0, 5.0, 4.0, NAN, 5.0, 3.0, 3.0],
    [0.0, -0.0, 0.0, -0.0, -1.0, -0.0, 0.0],
    [0.0, 5.0, 3.0, NAN, 7.0],
    [1e308, -1e308, 1e308, -1e308, 2.0],
    [1e-300, 1e308, -1e308, 1e308, -INF, 1e308],
    [-3.0, -5.0, -1.0, -2.0, 4.0, 1.0, 4.0],
]


@pytest.mark.parametrize("cls", [tavelo.DrawdownDuration, tavelo.RecoveryFactor])
@pytest.mark.parametrize("xs", SINCE_FIRST_EDGES)
def test_since_first_batch_edges(cls, xs):
    n = len(xs)
    check_batch_equals_update(cls, [(v,) for v in xs], lambda a, b: (xs[a:b],),
                              splits=[k / n for k in range(n + 1)])
    # Every cut: a batch of the head leaves the state the head's updates leave.
    for cut in range(n + 1):
        obj, ref = cls(), cls()
        obj.batch(xs[:cut])
        for v in xs[:cut]:
            ref.update(v)
        assert obj.is_ready() == ref.is_ready(), cut
        for v in xs[cut:] + [2.0, -1.0]:
            assert same_bits(update_as_row(obj.update(v), 1), update_as_row(ref.update(v), 1)), cut


def test_drawdown_duration_worked_values():
    d = tavelo.DrawdownDuration()
    assert not d.is_ready()
    got = [d.update(v) for v in (10, 9, NAN, 8, 10, 9)]
    assert got == [0, 1, None, 2, 0, 1] and all(type(v) is int for v in got if v is not None)
    assert d.is_ready()
    assert list(tavelo.DrawdownDuration().batch([10, 9, NAN])[:2]) == [0.0, 1.0]


def test_recovery_factor_worked_values():
    r = tavelo.RecoveryFactor()
    assert [r.update(v) for v in (100, 75, 125)] == [0.0, -1.0, 1.0]
    z = tavelo.RecoveryFactor()
    assert [z.update(v) for v in (0.0, 5.0, 3.0)] == [None] * 3 and not z.is_ready()
    z.reset()
    assert z.update(2.0) == 0.0 and z.is_ready()


def max_dd_ref(w):
    w = np.asarray(w, dtype=float)
    peak = np.maximum.accumulate(w)
    d = np.where(peak > 0, (peak - w) / np.where(peak > 0, peak, 1), 0.0)
    return d.max(), d.mean()


def ulcer_ref(xs, p):
    out = []
    sq = []
    for i in range(len(xs)):
        if i + 1 < p:
            continue
        m = max(xs[i + 1 - p:i + 1])
        sq.append(0.0 if m == 0 else (((xs[i] - m) * 100.0) / m) ** 2)
    for j in range(p - 1, len(sq)):
        out.append(math.sqrt(sum(sq[j + 1 - p:j + 1]) / p))
    return out


def test_windowed_against_numpy():
    rng = random.Random(21)
    xs = [100.0]
    for _ in range(299):
        xs.append(xs[-1] * (1 + rng.gauss(0, 0.02)))
    mdd = tavelo.MaxDrawdown(15).batch(xs)
    pain = tavelo.PainIndex(15).batch(xs)
    for i in range(14, 300):
        m, p = max_dd_ref(xs[i - 14:i + 1])
        assert mdd[i] == pytest.approx(m, rel=1e-12, abs=1e-15)
        assert pain[i] == pytest.approx(p, rel=1e-12, abs=1e-15)
    got = list(tavelo.UlcerIndex(7).batch(xs))[12:]
    assert got == pytest.approx(ulcer_ref(xs, 7), rel=1e-9)


def test_gap_in_batch_changes_nothing_later():
    xs = [100, 90, 95, 80, 110, 105, 99]
    for cls in WINDOWED:
        with_gap = list(cls(3).batch(xs[:3] + [NAN, INF] + xs[3:]))
        plain = list(cls(3).batch(xs))
        assert_rows_equal(with_gap[:3] + with_gap[5:], plain, cls.__name__)
        assert math.isnan(with_gap[3]) and math.isnan(with_gap[4])


def ulcer_exact(xs, n):
    """The Ulcer index of the last 2n - 1 levels: each squared percentage
    drawdown as the class forms it, their sum correctly rounded (math.fsum)."""
    squares = []
    for j in range(len(xs) - n, len(xs)):
        peak = max(xs[j - n + 1:j + 1])
        d = ((xs[j] - peak) * 100.0) / peak if peak != 0.0 else 0.0
        squares.append(d * d)
    return math.sqrt(math.fsum(squares) / n)


@pytest.mark.parametrize("period", [9, 35, 60, 150])
@pytest.mark.parametrize("level,factor", [(50_000.0, 0.5), (100.0, 0.1), (20_000.0, 0.9)])
def test_ulcer_after_a_level_fall_is_the_windows(period, level, factor):
    """After the level falls, the squares of the fall leave a sum of far
    smaller squares: here dips sized so that each square of the fall is about
    2^30 times the sum the dips leave (no single square 2^32 times it, yet the
    roundings made at its scale add up to far more than the tolerance). Once
    the fall's squares have all left, the answer is the window's."""
    low = round(level * factor, 2)
    fall = (100.0 * (1.0 - factor)) ** 2
    dip = max(0.01, round(low * math.sqrt(2.0 * fall / 2.0 ** 30 / period) / 100.0, 2))
    xs = [level + 0.01 * (i % 3) for i in range(2 * period + period // 2)]
    xs += [low - dip * (i % 2) for i in range(4 * period)]
    u = tavelo.UlcerIndex(period)
    got = [u.update(v) for v in xs]
    # The fall comes half a lap after the sum's scheduled re-summation: its
    # squares are all gone 2n - 1 bars after it, half a lap before the next.
    for i in range(2 * period + period // 2 + 2 * period - 1, len(xs)):
        want = ulcer_exact(xs[:i + 1], period)
        assert abs(got[i] - want) <= 1e-9 * want, (i, got[i], want)
    check_batch_equals_update(lambda: tavelo.UlcerIndex(period), [(v,) for v in xs],
                              lambda a, b: (xs[a:b],))
