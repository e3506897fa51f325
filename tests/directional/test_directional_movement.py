"""PLUS_DM, MINUS_DM, PLUS_DI, MINUS_DI, DX, ADX and ADXR: hand values, a
NumPy/Python reference of the Wilder pipeline, warm-up and the batch contract."""
import math

import numpy as np
import pytest

import tavelo
from directional_bars import (HLC_LENGTH, NAN, PREFIX, bar, candles,
                              check_period_class_surface, directional_reference, hlc)
from harness import bits, check_batch_equals_update, check_reset_equals_fresh

SINGLE = {  # class -> column of the reference row it answers
    "PLUS_DM": 0, "MINUS_DM": 1, "PLUS_DI": 2, "MINUS_DI": 3, "DX": 4, "ADXR": 6,
}
ALL = list(SINGLE) + ["ADX"]


def cls(name):
    return getattr(tavelo, name)


def same(a, b):
    return [bits(x) for x in a] == [bits(x) for x in b]


# ---- hand values


def test_plus_dm_worked_example():
    highs, lows = [10, 12, 13, 13, 15], [9, 10, 12, 12, 11]
    d = tavelo.PLUS_DM(3)
    got = []
    for h, l in zip(highs, lows):
        got.append(d.update(bar(h, l)))
        if len(got) < 4:
            assert not d.is_ready()
    assert got == [None, None, None, 3.0, 4.0]  # 2 + 1 + 0, then (3 - 1) + 2
    assert d.is_ready()


@pytest.mark.parametrize("second,plus,minus", [
    (bar(12, 6, 8), 0.0, 0.0),    # high +2, low -2: equal moves cancel
    (bar(11, 5, 8), 0.0, 3.0),    # high +1, low -3
    (bar(13, 7, 10), 3.0, 0.0),   # high +3, low -1
    (bar(9, 9, 9), 0.0, 0.0),     # inside bar
])
def test_raw_movement_with_period_one(second, plus, minus):
    first = bar(10, 8, 9)
    p, m = tavelo.PLUS_DM(1), tavelo.MINUS_DM(1)
    assert p.update(first) is None and m.update(first) is None
    assert p.update(second) == plus
    assert m.update(second) == minus


@pytest.mark.parametrize("flat", [True, False])
@pytest.mark.parametrize("name", ["PLUS_DI", "MINUS_DI", "DX", "ADX"])
def test_identical_candles_give_exact_zeros(name, flat):
    n = 4
    c = bar(10, 10, 10) if flat else bar(12, 8, 10)
    obj = cls(name)(n)
    vals = [obj.update(c) for _ in range(3 * n)]
    first = 2 * n - 1 if name == "ADX" else n
    assert all(v is None for v in vals[:first])
    want = (0.0, 0.0, 0.0) if name == "ADX" else 0.0
    assert all(v == want and not (isinstance(v, float) and math.isnan(v)) for v in vals[first:])


def test_dx_is_100_for_one_sided_and_0_for_balanced_movement():
    d = tavelo.DX(1)
    d.update(bar(10, 9, 9.5))
    assert d.update(bar(12, 10, 11)) == 100.0  # only +DM: DIs (x, 0)
    d = tavelo.DX(2)
    for b in (bar(10, 9, 9.5), bar(11, 9, 10)):  # +DM 1
        d.update(b)
    assert d.update(bar(11, 8, 9)) == 0.0        # -DM 1: the smoothed DIs are equal


def test_adx_period_one_equals_dx():
    bars = candles(120)
    a, d = tavelo.ADX(1), tavelo.DX(1)
    assert a.update(bars[0]) is None and d.update(bars[0]) is None
    for b in bars[1:]:
        row, x = a.update(b), d.update(b)
        assert bits(row[2]) == bits(x)


def test_adxr_period_one_equals_adx():
    bars = candles(120)
    r, a = tavelo.ADXR(1), tavelo.ADX(1)
    for b in bars:
        v, row = r.update(b), a.update(b)
        assert (v is None) == (row is None)
        if v is not None:
            assert bits(v) == bits(row[2])


# ---- reference


@pytest.mark.parametrize("n", [1, 2, 5, 14])
def test_matches_reference(n):
    bars = candles(500, seed=n)
    rows = directional_reference(bars, n)
    h, l, c = hlc(bars)
    for name, col in SINGLE.items():
        want = [NAN if r[col] is None else r[col] for r in rows]
        assert same(cls(name)(n).batch(h, l, c), want), name
    got = cls("ADX")(n).batch(h, l, c).tolist()
    want = [(NAN,) * 3 if r[5] is None else (r[2], r[3], r[5]) for r in rows]
    assert [tuple(bits(x) for x in g) for g in got] == [tuple(bits(x) for x in w) for w in want]


# ---- warm-up and readiness


@pytest.mark.parametrize("name,first_bar", [
    ("PLUS_DM", lambda n: n + 1), ("MINUS_DM", lambda n: n + 1), ("PLUS_DI", lambda n: n + 1),
    ("MINUS_DI", lambda n: n + 1), ("DX", lambda n: n + 1), ("ADX", lambda n: 2 * n),
    ("ADXR", lambda n: 3 * n - 1),
])
@pytest.mark.parametrize("n", [1, 3, 14])
def test_first_value_comes_with_warmup_period(name, first_bar, n):
    bars = candles(3 * n + 5)
    obj = cls(name)(n)
    assert obj.warmup_period() == first_bar(n)
    for round_ in range(2):
        answers = []
        for b in bars:
            answers.append(obj.update(b))
            assert obj.is_ready() == (len(answers) >= first_bar(n))
        assert answers.index(next(a for a in answers if a is not None)) + 1 == first_bar(n)
        obj.reset()  # the same again after reset
        assert not obj.is_ready()


def test_adxr_value_getter():
    r = tavelo.ADXR(2)
    bars = candles(10)
    assert r.value is None
    vals = [r.update(b) for b in bars]
    assert vals[:4] == [None] * 4 and r.value == vals[-1]
    r.reset()
    assert r.value is None


# ---- batch contract


@pytest.mark.parametrize("name", ALL)
@pytest.mark.parametrize("n", [1, 3, 14])
def test_batch_equals_update(name, n):
    bars = candles(300, seed=n)
    cols = hlc(bars)
    width = 3 if name == "ADX" else 1
    make = lambda: cls(name)(n)  # noqa: E731
    args = [(b,) for b in bars]
    check_batch_equals_update(make, args, lambda a, b: tuple(x[a:b] for x in cols),
                              width=width, splits=(0.0, 0.02, 0.5))
    check_reset_equals_fresh(make, args, width=width)


def test_fresh_batch_of_thirty_bars():
    bars = candles(30)
    out = np.asarray(tavelo.PLUS_DI(14).batch(*hlc(bars)))
    assert np.all(np.isnan(out[:14])) and not np.any(np.isnan(out[14:]))
    m = tavelo.ADX(3)
    rows = np.asarray(m.batch(*hlc(candles(10))).tolist())
    assert rows.shape == (10, 3)
    assert np.all(np.isnan(rows[:5])) and not np.any(np.isnan(rows[5:]))
    assert m.is_ready()


@pytest.mark.parametrize("name", ALL)
def test_unequal_columns_feed_nothing(name):
    obj = cls(name)(1)
    with pytest.raises(ValueError) as e:
        obj.batch([1.0, 2.0], [0.5, 1.0], [1.0])
    assert str(e.value) == HLC_LENGTH
    assert obj.update(bar(10, 9)) is None  # still fresh: the first bar only primes


@pytest.mark.parametrize("name", ALL)
@pytest.mark.parametrize("bad,text", [
    ((NAN, 9.0, 9.5), "open, high, low, close must all be finite"),
    ((9.0, 10.0, 9.5), "high must be >= low"),
    ((10.0, 9.0, 10.5), "high must be >= open and >= close"),
    ((10.0, 9.0, 8.5), "low must be <= open and <= close"),
])
def test_batch_stops_at_first_bad_bar(name, bad, text):
    bars = candles(30)
    k = 11
    h, l, c = (list(x) for x in hlc(bars))
    h[k], l[k], c[k] = bad
    obj, ref = cls(name)(2), cls(name)(2)
    with pytest.raises(ValueError) as e:
        obj.batch(h, l, c)
    assert str(e.value) == PREFIX + text
    for b in bars[:k]:
        ref.update(b)
    for b in bars[k + 1:]:
        got, want = obj.update(b), ref.update(b)
        assert (got is None and want is None) or \
            [bits(x) for x in np.atleast_1d(got)] == [bits(x) for x in np.atleast_1d(want)]


@pytest.mark.parametrize("name", ALL)
def test_empty_batch_changes_nothing(name):
    obj = cls(name)(1)
    obj.update(bar(10, 9))
    res = obj.batch([], [], [])
    if name == "ADX":
        assert res.shape == (0, 3)
    else:
        assert len(res) == 0
    assert obj.update(bar(12, 10, 11)) is not None  # the primed bar was kept


# ---- constructors and the surface


@pytest.mark.parametrize("name", ALL)
def test_constructor_checks_and_surface(name):
    check_period_class_surface(cls(name), own_repr=name != "ADX")
