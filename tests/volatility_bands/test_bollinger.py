"""BollingerBands, StdDev and the Bollinger-derived measures: worked values,
NumPy references, the batch contract and the constructor checks."""
import math

import numpy as np
import pytest

import tavelo
from bands_data import INF, NAN, bars, columns, walk
from harness import (assert_rows_equal, bits, check_batch_equals_update, check_period_errors,
                     check_reset_equals_fresh, hard_series)

T = tavelo._tavelo
MULT_TEXT = "multiplier must be greater than zero"
PERIOD_ZERO = "period must be greater than zero"
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
PREFIX = "invalid candle: "


def numpy_bands(xs, n, mult):
    """(upper, middle, lower, stddev) of each full window of the finite inputs."""
    finite = [x for x in xs if math.isfinite(x)]
    rows = []
    for i in range(n - 1, len(finite)):
        w = np.array(finite[i - n + 1:i + 1])
        m, sd = w.mean(), w.std()
        rows.append((m + mult * sd, m, m - mult * sd, sd))
    return rows


# (factory, width, methods)
PRICE_CLASSES = {
    "BollingerBands": (lambda: T.BollingerBands(7, 1.5), 4, ("batch",)),
    "StdDev": (lambda: T.StdDev(7), 1, ("batch", "batch_fast")),
    "BollingerBandwidth": (lambda: T.BollingerBandwidth(7, 2.0), 1, ("batch", "batch_fast")),
    "PercentB": (lambda: T.PercentB(7, 2.0), 1, ("batch", "batch_fast")),
    "DoubleBollinger": (lambda: T.DoubleBollinger(7, 1.0, 2.5), 5, ("batch",)),
}


@pytest.mark.parametrize("name", sorted(PRICE_CLASSES))
def test_batch_equals_update_and_reset(name):
    make, width, methods = PRICE_CLASSES[name]
    xs = walk(300) + [5.0] * 30 + [0.0] * 10
    for m in methods:
        check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],),
                                  width=width, method=m, splits=(0.0, 0.3, 0.77))
    check_reset_equals_fresh(make, [(x,) for x in xs], width=width)


def test_worked_values_period_three():
    b = T.BollingerBands(3, 2.0)
    assert b.update(1.0) is None and b.update(2.0) is None
    assert b.update(3.0) == (3.632993161855452, 2.0, 0.36700683814454793, 0.816496580927726)
    upper, middle, lower, sd = b.update(4.0)
    assert (middle, sd) == (3.0, 0.816496580927726)
    p = T.PercentB(3, 2.0)
    assert [p.update(x) for x in (1.0, 2.0, 3.0)] == [None, None, 0.8061862178478972]


@pytest.mark.parametrize("mult", [1.0, 2.0, 0.5])
@pytest.mark.parametrize("n", [1, 2, 5, 20])
def test_against_numpy(n, mult):
    xs = walk(250, seed=n)
    got = [r for r in T.BollingerBands(n, mult).batch(xs).tolist() if not math.isnan(r[0])]
    want = numpy_bands(xs, n, mult)
    assert len(got) == len(want)
    np.testing.assert_allclose(np.array(got), np.array(want), rtol=1e-9, atol=1e-9)


def test_stddev_is_the_bollinger_stddev_column_bit_for_bit():
    xs = walk(400, seed=3, start=1e6)
    bb = [r[3] for r in T.BollingerBands(9, 2.0).batch(xs).tolist()]
    sd = list(T.StdDev(9).batch(xs))
    assert [bits(v) for v in sd] == [bits(v) for v in bb]


def test_period_one_and_constant_series():
    b = T.BollingerBands(1, 2.0)
    assert b.update(7.5) == (7.5, 7.5, 7.5, 0.0)
    rows = T.BollingerBands(4, 2.0).batch([5.0] * 12).tolist()
    assert all(r == [5.0, 5.0, 5.0, 0.0] for r in rows[3:])
    assert list(T.BollingerBandwidth(4, 2.0).batch([5.0] * 6))[3:] == [0.0] * 3
    assert list(T.BollingerBandwidth(4, 2.0).batch([0.0] * 6))[3:] == [0.0] * 3
    assert list(T.PercentB(4, 2.0).batch([5.0] * 6))[3:] == [0.5] * 3
    assert T.DoubleBollinger(4).batch([3.0] * 4).tolist()[3] == [3.0] * 5


def test_non_finite_rows_and_state():
    xs = [1.0, 2.0, NAN, 3.0, INF, 4.0]
    rows = T.BollingerBands(3, 2.0).batch(xs).tolist()
    assert all(math.isnan(v) for v in rows[2] + rows[4])
    ref = T.BollingerBands(3, 2.0).batch([1.0, 2.0, 3.0, 4.0]).tolist()
    assert rows[3] == ref[2] and rows[5] == ref[3]
    s = T.StdDev(2)
    s.update(1.0)
    s.update(3.0)
    assert s.value == 1.0
    assert s.update(NAN) is None and s.value == 1.0
    s.reset()
    assert s.value is None and not s.is_ready()


def test_derived_values_from_the_bands():
    xs = walk(120, seed=8, gaps=False)
    n, k_in, k_out = 6, 0.75, 2.0
    bands = T.BollingerBands(n, k_out).batch(xs).tolist()
    bw = list(T.BollingerBandwidth(n, k_out).batch(xs))
    pb = list(T.PercentB(n, k_out).batch(xs))
    dbl = T.DoubleBollinger(n, k_in, k_out).batch(xs).tolist()
    for i in range(n - 1, len(xs)):
        u, m, lo, sd = bands[i]
        assert bits(bw[i]) == bits((u - lo) / m)
        assert bits(pb[i]) == bits((xs[i] - lo) / (u - lo))
        assert dbl[i] == [u, m + sd * k_in, m, m - sd * k_in, lo]


@pytest.mark.parametrize("n,k_in,k_out", [(1, 0.5, 1.0), (3, 1.0, 2.0), (14, 0.75, 2.5)])
def test_double_bands_are_the_bands_at_two_widths(n, k_in, k_out):
    # Long finite walks step whole re-centring stretches side by side; the hard
    # column adds gaps, flat windows, signed zeros and huge values between them.
    xs = walk(40 * n + 37, seed=n, gaps=False) + hard_series(lap=n) + walk(90, seed=5)
    bands = T.BollingerBands(n, k_out).batch(xs).tolist()
    want = [(u, m + sd * k_in, m, m - sd * k_in, lo) for u, m, lo, sd in bands]
    make = lambda: T.DoubleBollinger(n, k_in, k_out)
    got = [tuple(r) for r in make().batch(xs).tolist()]
    assert_rows_equal(got, want, "double bands vs bands")
    check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), width=5,
                              splits=(0.1, 0.5, 0.93))


def test_getters_reprs_and_ready():
    b = T.BollingerBands(20, 2.0)
    assert (b.period, b.multiplier, repr(b)) == (20, 2.0, "BollingerBands(period=20, multiplier=2)")
    assert repr(T.PercentB(5, 0.025)) == "PercentB(period=5, multiplier=0.025)"
    assert repr(T.BollingerBandwidth(3, 1.5)) == "BollingerBandwidth(period=3, multiplier=1.5)"
    assert repr(T.StdDev(4)) == "StdDev(period=4)"
    assert b.name() == "BollingerBands" and b.warmup_period() == 20
    bw = T.BollingerBandwidth(2, 1.0)
    bw.update(1.0)
    assert not bw.is_ready() and bw.value is None
    bw.update(2.0)
    assert bw.is_ready() and bw.value == 1.0 / 1.5 * 1.0
    bw.reset()
    assert not bw.is_ready() and bw.value is None
    assert T.DoubleBollinger().name() == "DoubleBollinger"
    assert T.TtmSqueeze().name() == "TtmSqueeze" and T.TtmSqueeze(5).warmup_period() == 5


def test_batch_fast_leaves_a_ready_object():
    xs = walk(100, gaps=False)
    b = T.BollingerBands(10, 2.0)
    b.batch_fast(xs)
    assert b.is_ready()
    assert T.BollingerBands(3).batch_fast([]).shape == (0, 4)


@pytest.mark.parametrize("cls", [T.BollingerBands, T.StdDev, T.BollingerBandwidth, T.PercentB])
def test_period_errors(cls):
    check_period_errors(cls)


@pytest.mark.parametrize("cls", [T.BollingerBands, T.BollingerBandwidth, T.PercentB])
@pytest.mark.parametrize("mult", [0.0, -0.0, -1.0, NAN, INF])
def test_multiplier_errors(cls, mult):
    with pytest.raises(ValueError) as e:
        cls(5, mult)
    assert str(e.value) == MULT_TEXT
    with pytest.raises(ValueError) as e:
        cls(0, mult)
    assert str(e.value) == PERIOD_ZERO
    assert cls(5, 5e-324).multiplier == 5e-324


@pytest.mark.parametrize("args, text", [
    ((0, 2.0, 1.0), "invalid period: double bollinger requires k_outer > k_inner"),
    ((5, 1.0, 1.0), "invalid period: double bollinger requires k_outer > k_inner"),
    ((0, 0.0, 1.0), MULT_TEXT),
    ((5, 1.0, NAN), MULT_TEXT),
    ((0, 1.0, 2.0), PERIOD_ZERO),
    ((16_777_217, 1.0, 2.0), MAX_TEXT),
])
def test_double_bollinger_checks(args, text):
    with pytest.raises(ValueError) as e:
        T.DoubleBollinger(*args)
    assert str(e.value) == text


@pytest.mark.parametrize("args, text", [
    ((0,), "invalid period: TTM squeeze needs period >= 2 for the momentum regression"),
    ((1, -1.0), "invalid period: TTM squeeze needs period >= 2 for the momentum regression"),
    ((16_777_217,), MAX_TEXT),
    ((5, 0.0), MULT_TEXT),
    ((5, 2.0, INF), MULT_TEXT),
])
def test_ttm_squeeze_checks(args, text):
    with pytest.raises(ValueError) as e:
        T.TtmSqueeze(*args)
    assert str(e.value) == text


def numpy_squeeze(bars_, n, bb_mult, kc_mult):
    """(squeeze, momentum) of every bar from bar n on."""
    h, l, c = (np.array(col) for col in columns(bars_, ("high", "low", "close")))
    prev = np.concatenate([[np.nan], c[:-1]])
    tr = np.fmax(np.fmax(h - l, np.abs(h - prev)), np.abs(l - prev))
    tr[0] = h[0] - l[0]
    atr = np.full(len(c), np.nan)
    atr[n - 1] = tr[:n].mean()
    for i in range(n, len(c)):
        atr[i] = (atr[i - 1] * (n - 1) + tr[i]) / n
    out = []
    x = np.arange(n, dtype=float)
    for i in range(n - 1, len(c)):
        w = c[i - n + 1:i + 1]
        sma, sd = w.mean(), w.std()
        squeeze = 1.0 if (sma - kc_mult * atr[i] <= sma - bb_mult * sd
                          and sma + bb_mult * sd <= sma + kc_mult * atr[i]) else 0.0
        e = (sma + (h[i - n + 1:i + 1].max() + l[i - n + 1:i + 1].min()) / 2) / 2
        slope, intercept = np.polyfit(x, w - e, 1)
        out.append((squeeze, slope * (n - 1) + intercept))
    return out


@pytest.mark.parametrize("n, bb_mult, kc_mult", [(5, 2.0, 1.5), (12, 1.0, 3.0), (2, 2.0, 1.0)])
def test_ttm_squeeze_against_numpy(n, bb_mult, kc_mult):
    bs = bars(150, seed=n)
    got = T.TtmSqueeze(n, bb_mult, kc_mult).batch(*columns(bs, ("high", "low", "close"))).tolist()
    assert all(math.isnan(v) for r in got[:n - 1] for v in r)
    want = numpy_squeeze(bs, n, bb_mult, kc_mult)
    got = got[n - 1:]
    # The squeeze flag may only differ where the bands touch the channel.
    same = [g[0] == w[0] for g, w in zip(got, want)]
    assert sum(same) >= len(same) - 2
    np.testing.assert_allclose([g[1] for g in got], [w[1] for w in want], rtol=1e-7, atol=1e-7)


def test_ttm_squeeze_flat_bars_and_contract():
    flat = [(100.0, 100.0, 100.0, 100.0, 0.0, 0)] * 6
    t = T.TtmSqueeze(4)
    assert [t.update(b) for b in flat] == [None] * 3 + [(1.0, 0.0)] * 3
    assert t.is_ready()
    bs = bars(200, seed=2)
    cols = ("high", "low", "close")
    check_batch_equals_update(lambda: T.TtmSqueeze(6), [(b,) for b in bs],
                              lambda a, b: columns(bs[a:b], cols), width=2, splits=(0.2, 0.9))
    check_reset_equals_fresh(lambda: T.TtmSqueeze(6), [(b,) for b in bs], width=2)


def test_ttm_squeeze_batch_stops_at_bad_bar():
    bs = bars(30)
    h, l, c = (list(col) for col in columns(bs, ("high", "low", "close")))
    h[20], l[20] = 1.0, 2.0
    t = T.TtmSqueeze(5)
    with pytest.raises(ValueError) as e:
        t.batch(h, l, c)
    assert str(e.value) == PREFIX + "high must be >= low"
    ref = T.TtmSqueeze(5)
    for b in bs[:20]:
        ref.update(b)
    assert t.update(bs[21]) == ref.update(bs[21])
    with pytest.raises(ValueError) as e:
        t.batch([1.0], [1.0, 2.0], [1.0])
    assert str(e.value) == "high, low, close must be equal length"
    with pytest.raises(ValueError) as e:
        t.update((1.0, 1.0, 2.0, 1.0, 0.0, 0))
    assert str(e.value) == PREFIX + "high must be >= low"
