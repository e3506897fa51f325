"""Aroon, AroonOscillator, Vortex and RWI: hand values, NumPy references,
warm-up and the batch contract."""
import math

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import tavelo
from directional_bars import (HL_LENGTH, HLC_LENGTH, NAN, PREFIX, bar, candles,
                              check_period_class_surface, hlc)
from harness import bits, check_batch_equals_update, check_reset_equals_fresh

CLASSES = ["Aroon", "AroonOscillator", "Vortex", "RWI"]
WIDTH = {"Aroon": 2, "AroonOscillator": 1, "Vortex": 2, "RWI": 2}


def cls(name):
    return getattr(tavelo, name)


def cols_for(name, bars):
    h, l, c = hlc(bars)
    return (h, l) if name.startswith("Aroon") else (h, l, c)


def rows(result):
    return np.asarray(result.tolist(), dtype=float)


def same(a, b):
    return [bits(x) for x in np.ravel(a)] == [bits(x) for x in np.ravel(b)]


def answer(v):
    """An update answer as floats (None -> NaN)."""
    return np.atleast_1d(np.asarray(NAN if v is None else v, dtype=float))


# ---- references


def aroon_reference(h, l, n):
    """Positions (0 oldest .. n newest) of the last highest high and lowest low
    of each window of n + 1 bars."""
    wh, wl = sliding_window_view(h, n + 1), sliding_window_view(l, n + 1)
    hi = n - np.argmax(wh[:, ::-1], axis=1)  # ties go to the newest bar
    lo = n - np.argmin(wl[:, ::-1], axis=1)
    return (hi * 100.0) / n, (lo * 100.0) / n


def vortex_reference(h, l, c, n):
    tr = np.fmax(np.fmax(h[1:] - l[1:], np.abs(h[1:] - c[:-1])), np.abs(l[1:] - c[:-1]))
    vp, vm = np.abs(h[1:] - l[:-1]), np.abs(l[1:] - h[:-1])
    s = lambda x: sliding_window_view(x, n).sum(axis=1)  # noqa: E731
    st = s(tr)
    safe = np.where(st == 0.0, 1.0, st)
    return np.where(st == 0.0, 0.0, s(vp) / safe), np.where(st == 0.0, 0.0, s(vm) / safe)


def rwi_reference(h, l, c, n):
    """Every length x = 2..n, the true ranges added oldest first."""
    tr = [0.0] + [max(h[i] - l[i], abs(h[i] - c[i - 1]), abs(l[i] - c[i - 1]))
                  for i in range(1, len(h))]
    out = np.full((len(h), 2), NAN)
    for i in range(n - 1, len(h)):
        hi = lo = 0.0
        for x in range(2, n + 1):
            j = i - (x - 1)
            total = 0.0
            for k in range(j + 1, i + 1):
                total = total + tr[k]
            e = math.sqrt(x) * (total / (x - 1))
            if e == 0.0:
                continue
            hi = max(hi, (h[i] - l[j]) / e)
            lo = max(lo, (h[j] - l[i]) / e)
        out[i] = (hi, lo)
    return out


@pytest.mark.parametrize("n", [1, 2, 14, 25])
def test_aroon_matches_numpy(n):
    bars = candles(400, seed=n)
    h, l, _ = hlc(bars)
    up, down = aroon_reference(h, l, n)
    got = rows(tavelo.Aroon(n).batch(h, l))
    assert np.all(np.isnan(got[:n]))
    assert same(got[n:, 0], up) and same(got[n:, 1], down)
    osc = np.asarray(tavelo.AroonOscillator(n).batch(h, l))
    assert same(osc[n:], up - down)


@pytest.mark.parametrize("n", [1, 3, 14])
def test_vortex_matches_numpy(n):
    bars = candles(400, seed=n)
    h, l, c = hlc(bars)
    plus, minus = vortex_reference(h, l, c, n)
    got = rows(tavelo.Vortex(n).batch(h, l, c))
    assert np.all(np.isnan(got[:n]))
    np.testing.assert_allclose(got[n:, 0], plus, rtol=1e-12, atol=1e-12)
    np.testing.assert_allclose(got[n:, 1], minus, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("n", [2, 3, 14])
def test_rwi_matches_reference(n):
    bars = candles(300, seed=n)
    h, l, c = hlc(bars)
    assert same(rows(tavelo.RWI(n).batch(h, l, c)), rwi_reference(h, l, c, n))


# ---- hand values


def test_aroon_worked_example():
    a = tavelo.Aroon(3)
    highs, lows = [5, 7, 6, 4], [4, 3, 5, 2]
    got = [a.update(bar(h, l)) for h, l in zip(highs, lows)]
    assert got[:3] == [None, None, None]
    assert got[3] == ((1 * 100.0) / 3, 100.0)
    assert got[3][0] == 33.333333333333336


@pytest.mark.parametrize("highs,lows,want", [
    ([5, 5, 5, 5], [1, 1, 1, 1], (100.0, 100.0)),        # ties go to the newest
    ([1, 2, 3, 4], [0, 1, 2, 3], (100.0, 0.0)),          # rising
    ([4, 3, 2, 1], [3, 2, 1, 0], (0.0, 100.0)),          # falling
])
def test_aroon_ties_and_trends(highs, lows, want):
    a, o = tavelo.Aroon(3), tavelo.AroonOscillator(3)
    for h, l in zip(highs, lows):
        v, w = a.update(bar(h, l)), o.update(bar(h, l))
    assert v == want
    assert w == want[0] - want[1] and o.value == w


def test_aroon_period_one():
    a = tavelo.Aroon(1)
    assert a.update(bar(5, 4)) is None
    assert a.update(bar(5, 3))[0] == 100.0   # equal high: the newest wins
    assert a.update(bar(4, 3.5))[0] == 0.0


def test_vortex_period_one():
    v = tavelo.Vortex(1)
    assert v.update(bar(10, 8, 9)) is None
    # |12 - 8| / TR and |9 - 10| / TR with TR = max(3, 3, 0) = 3
    assert v.update(bar(12, 9, 11)) == (4 / 3, 1 / 3)
    assert v.update(bar(11, 11, 11)) == (0.0, 0.0)  # a zero true range, though VM+ is 2


def test_vortex_zero_range_window_after_movement_is_exactly_zero():
    v = tavelo.Vortex(3)
    for b in candles(60, flat_at=1000):
        v.update(b)
    flat = bar(100.0, 100.0, 100.0)
    v.update(flat)
    for _ in range(3):
        got = v.update(flat)
    assert got == (0.0, 0.0)  # the true-range sum is exactly 0 once only flat bars are held


def test_vortex_recovers_after_an_overflowing_range_leaves():
    n = 3
    v, ref = tavelo.Vortex(n), tavelo.Vortex(n)
    huge = bar(1e308, -1e308, 0.0)  # its true range overflows to infinity
    v.update(bar(1.0, 0.0, 0.5))
    v.update(huge)
    tail = candles(20, seed=9, flat_at=1000)
    vals = [v.update(b) for b in tail]
    for b in tail[:1]:
        ref.update(b)
    want = [ref.update(b) for b in tail[1:]]
    # Once the huge bar and the bar after it (whose moves and range against it
    # are huge too) have left the window, the sums are finite again.
    got = vals[1:]
    for g, w in list(zip(got, want))[n:]:
        assert all(math.isfinite(x) for x in g)
        np.testing.assert_allclose(g, w, rtol=1e-12)


def test_rwi_worked_example():
    r = tavelo.RWI(2)
    assert r.update(bar(10, 8, 9)) is None
    e = math.sqrt(2) * 3.0
    got = r.update(bar(12, 9, 10))
    assert got == ((12 - 8) / e, (10 - 9) / e)
    assert got == (0.9428090415820632, 0.2357022603955158)


def test_rwi_high_line_zero_when_every_high_is_below_earlier_lows():
    r = tavelo.RWI(4)
    for k in range(8):
        top = 100.0 - 10.0 * k
        got = r.update(bar(top, top - 5.0, top - 2.0))
    assert got[0] == 0.0 and got[1] > 0.0


def test_rwi_flat_window_gives_zeros():
    r = tavelo.RWI(5)
    for _ in range(7):
        got = r.update(bar(3.0, 3.0, 3.0))
    assert got == (0.0, 0.0)


# ---- warm-up and readiness


@pytest.mark.parametrize("name,first_bar", [
    ("Aroon", lambda n: n + 1), ("AroonOscillator", lambda n: n + 1),
    ("Vortex", lambda n: n + 1), ("RWI", lambda n: n),
])
@pytest.mark.parametrize("n", [2, 3, 14])
def test_first_value_comes_with_warmup_period(name, first_bar, n):
    bars = candles(n + 6)
    obj = cls(name)(n)
    assert obj.warmup_period() == first_bar(n)
    for _ in range(2):
        for i, b in enumerate(bars, 1):
            v = obj.update(b)
            assert (v is not None) == (i >= first_bar(n)) == obj.is_ready()
        obj.reset()
        assert not obj.is_ready()
        if name == "AroonOscillator":
            assert obj.value is None


def test_fresh_vortex_batch_of_twenty_bars():
    got = rows(tavelo.Vortex(14).batch(*hlc(candles(20))))
    assert np.all(np.isnan(got[:14])) and not np.any(np.isnan(got[14:]))


# ---- batch contract


@pytest.mark.parametrize("name", CLASSES)
@pytest.mark.parametrize("n", [2, 5, 14])
def test_batch_equals_update(name, n):
    bars = candles(300, seed=n)
    cols = cols_for(name, bars)
    make = lambda: cls(name)(n)  # noqa: E731
    args = [(b,) for b in bars]
    check_batch_equals_update(make, args, lambda a, b: tuple(x[a:b] for x in cols),
                              width=WIDTH[name], splits=(0.0, 0.02, 0.5))
    check_reset_equals_fresh(make, args, width=WIDTH[name])


@pytest.mark.parametrize("name", CLASSES)
def test_unequal_columns_feed_nothing(name):
    obj = cls(name)(2)
    args = [[3.0, 4.0], [1.0]] if name.startswith("Aroon") else [[3.0, 4.0], [1.0, 2.0], [2.0]]
    with pytest.raises(ValueError) as e:
        obj.batch(*args)
    assert str(e.value) == (HL_LENGTH if name.startswith("Aroon") else HLC_LENGTH)
    assert obj.update(bar(10, 9)) is None


HLC_BAD = [
    ((NAN, 9.0, 9.5), "open, high, low, close must all be finite"),
    ((9.0, 10.0, 9.5), "high must be >= low"),
    ((10.0, 9.0, 10.5), "high must be >= open and >= close"),
    ((10.0, 9.0, 8.5), "low must be <= open and <= close"),
]
HL_BAD = [((float("inf"), 9.0), "open, high, low, close must all be finite"),
          ((9.0, NAN), "open, high, low, close must all be finite"),
          ((9.0, 10.0), "high must be >= low")]


@pytest.mark.parametrize("name,bad,text",
                         [(n, b, t) for n in ("Vortex", "RWI") for b, t in HLC_BAD] +
                         [(n, b, t) for n in ("Aroon", "AroonOscillator") for b, t in HL_BAD])
def test_batch_stops_at_first_bad_bar(name, bad, text):
    bars = candles(30)
    k = 12
    cols = [list(x) for x in cols_for(name, bars)]
    for col, v in zip(cols, bad):
        col[k] = v
    obj, ref = cls(name)(3), cls(name)(3)
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == PREFIX + text
    feed = [bar(b[1], b[2], b[2] if name.startswith("Aroon") else b[3]) for b in bars]
    for b in feed[:k]:
        ref.update(b)
    for b in feed[k + 1:]:
        assert same(answer(obj.update(b)), answer(ref.update(b)))


@pytest.mark.parametrize("name", CLASSES)
def test_empty_batch_changes_nothing(name):
    obj, ref = cls(name)(2), cls(name)(2)
    obj.update(bar(10, 9))
    ref.update(bar(10, 9))
    res = obj.batch(*([[]] * len(cols_for(name, []))))
    if WIDTH[name] == 2:
        assert res.shape == (0, 2)
    else:
        assert len(res) == 0
    for b in candles(5):
        assert same(answer(obj.update(b)), answer(ref.update(b)))


# ---- constructors and the surface


@pytest.mark.parametrize("name", CLASSES)
def test_constructor_checks_and_surface(name):
    check_period_class_surface(cls(name), own_repr=name != "Aroon")


def test_rwi_minimum_period():
    with pytest.raises(ValueError) as e:
        tavelo.RWI(1)
    assert str(e.value) == "invalid period: RWI requires period >= 2"
    assert tavelo.RWI(2).warmup_period() == 2
