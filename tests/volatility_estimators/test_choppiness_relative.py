"""ChoppinessIndex, ChaikinVolatility, MassIndex, RVIVolatility and WAVE_PM:
NumPy references, edge cases, constructor checks and the batch contract."""
import math

import numpy as np
import pytest

import tavelo
from harness import check_batch_equals_update, check_price_class, check_reset_equals_fresh
from common import columns, ohlc_bars, positive_walk

CI, CV, MI = tavelo.ChoppinessIndex, tavelo.ChaikinVolatility, tavelo.MassIndex
RVI, WPM = tavelo.RVIVolatility, tavelo.WAVE_PM
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"


def ema(xs, n):
    out, a = [], 2 / (n + 1)
    for i, x in enumerate(xs):
        if i < n - 1:
            out.append(None)
        elif i == n - 1:
            out.append(float(np.mean(xs[:n])))
        else:
            out.append(a * x + (1 - a) * out[-1])
    return out


def test_choppiness_reference():
    bars = ohlc_bars(200, seed=3)
    n = 14
    o = CI(n)
    got = [o.update(b) for b in bars]
    h, l, c = (np.array([b[k] for b in bars]) for k in (1, 2, 3))
    tr = np.concatenate([[h[0] - l[0]], np.maximum.reduce(
        [h[1:] - l[1:], abs(h[1:] - c[:-1]), abs(l[1:] - c[:-1])])])
    assert got[:n - 1] == [None] * (n - 1)
    for i in range(n - 1, len(bars)):
        s = slice(i - n + 1, i + 1)
        want = 100 * math.log10(tr[s].sum() / (h[s].max() - l[s].min())) / math.log10(n)
        assert got[i] == pytest.approx(want, rel=1e-9)
    flat = CI(3)
    assert [flat.update((2.0, 2.0, 2.0, 2.0, 0.0, 0)) for _ in range(3)] == [None, None, 100.0]
    assert CI(2).update(bars[0]) is None


def test_chaikin_and_mass_references():
    bars = ohlc_bars(150, seed=4)
    rng = [b[1] - b[2] for b in bars]
    cv, mi = CV(10, 10), MI(9, 25)
    got_cv = [cv.update(b) for b in bars]
    got_mi = [mi.update(b) for b in bars]
    e = ema(rng, 10)
    want_cv = [None if i < 19 else (e[i] - e[i - 10]) / e[i - 10] * 100 for i in range(len(e))]
    assert [g is None for g in got_cv] == [w is None for w in want_cv]
    assert [g for g in got_cv if g is not None] == pytest.approx(
        [w for w in want_cv if w is not None], rel=1e-9)
    e1 = ema(rng, 9)
    e2 = [None] * 8 + ema(e1[8:], 9)
    ratio = [None if b is None else a / b for a, b in zip(e1, e2)]
    want_mi = [None if i < 40 else sum(ratio[i - 24:i + 1]) for i in range(len(ratio))]
    assert got_mi.index(next(g for g in got_mi if g is not None)) == 40
    assert [g for g in got_mi if g is not None] == pytest.approx(
        [w for w in want_mi if w is not None], rel=1e-9)
    assert mi.value == got_mi[-1] and mi.is_ready()


def test_flat_ranges():
    cv, mi = CV(10, 10), MI(9, 25)
    flat = (3.0, 3.0, 3.0, 3.0, 0.0, 0)
    a = [cv.update(flat) for _ in range(25)]
    b = [mi.update(flat) for _ in range(45)]
    assert a[18] is None and a[19:] == [0.0] * 6
    assert b[39] is None and b[40:] == [25.0] * 5


def rvi_reference(xs, n):
    out, ups, downs, U, D = [], [], [], None, None
    for i, x in enumerate(xs):
        if i < n - 1:
            out.append(None)
            continue
        sd = float(np.std(xs[i - n + 1:i + 1]))
        up = sd if x > xs[i - 1] else 0.0
        dn = sd if x < xs[i - 1] else 0.0
        if U is None:
            ups.append(up)
            downs.append(dn)
            if len(ups) < n:
                out.append(None)
                continue
            U, D = sum(ups) / n, sum(downs) / n
        else:
            U, D = (U * (n - 1) + up) / n, (D * (n - 1) + dn) / n
        out.append(50.0 if U + D == 0 else U * 100 / (D + U))
    return out


def test_rvi_reference_and_edges():
    xs = positive_walk(200, seed=5)
    o = RVI(10)
    got = [o.update(x) for x in xs]
    want = rvi_reference(xs, 10)
    assert got[:18] == [None] * 18 and got[18] is not None and o.warmup_period() == 19
    assert [g is None for g in got] == [w is None for w in want]
    assert [g for g in got if g is not None] == pytest.approx(
        [w for w in want if w is not None], rel=1e-9)
    assert o.value == got[-1]
    o.reset()
    assert o.value is None and not o.is_ready()
    assert [RVI(3).update(5.0) for _ in range(1)] == [None]
    flat, up, down = RVI(3), RVI(3), RVI(3)
    vals = [(flat.update(5.0), up.update(float(i)), down.update(float(-i))) for i in range(10)]
    assert vals[-1][0] == 50.0 and vals[-1][1] == pytest.approx(100.0) and vals[-1][2] == 0.0


def test_wave_pm():
    w = WPM()
    assert w.name() == "WavePm" and w.warmup_period() == 66
    xs = positive_walk(200, seed=6)
    got = [w.update(x) for x in xs]
    assert got[64] is None and got[65] is not None and w.is_ready()
    # reference
    L, S = 32, 3
    q = [(xs[i] - xs[i - L]) ** 2 for i in range(L, len(xs))]
    v = ema(q, L)
    p = [None if vv is None else (0.0 if vv <= 0 else 1 - math.exp(-qq / (2 * vv)))
         for qq, vv in zip(q, v)]
    first = next(i for i, x in enumerate(p) if x is not None)
    o = ema(p[first:], S)
    want = [None] * (L + first) + [None if x is None else x * 100 for x in o]
    assert [g for g in got if g is not None] == pytest.approx(
        [x for x in want if x is not None], rel=1e-9)
    flat = WPM(3, 2)
    assert [flat.update(4.0) for _ in range(10)][-1] == 0.0


@pytest.mark.parametrize("make", [lambda: RVI(10), lambda: RVI(2), lambda: WPM(), lambda: WPM(1, 1)])
def test_price_batches(make):
    check_price_class(make, methods=("batch", "batch_fast"))


@pytest.mark.parametrize("make, cols", [
    (lambda: CI(6), ("high", "low", "close")),
    (lambda: CV(4, 3), ("high", "low")),
    (lambda: MI(3, 5), ("high", "low")),
])
def test_column_batches(make, cols):
    bars = ohlc_bars(200, seed=8, flat_at=80, flat_len=20)
    check_batch_equals_update(make, [(b,) for b in bars], columns(bars, cols))
    check_reset_equals_fresh(make, [(b,) for b in bars])


@pytest.mark.parametrize("make, nargs, length_text", [
    (lambda: CI(3), 3, "high, low, close must be equal length"),
    (lambda: CV(2, 2), 2, "high and low must be equal length"),
    (lambda: MI(2, 2), 2, "high and low must be equal length"),
])
def test_column_errors(make, nargs, length_text):
    o = make()
    with pytest.raises(ValueError) as e:
        o.batch(*([[1.0, 1.0, 1.0]] * (nargs - 1) + [[1.0, 1.0, 1.0, 1.0]]))
    assert str(e.value) == length_text
    bars = ohlc_bars(8, seed=1)
    cols = [[b[k] for b in bars] for k in (1, 2, 3)][:nargs]
    cols[1][4] = cols[0][4] + 1.0  # low above high
    with pytest.raises(ValueError) as e:
        o.batch(*cols)
    assert str(e.value) == "invalid candle: high must be >= low"
    ref = make()
    for b in bars[:4]:
        ref.update(b)
    assert o.update(bars[5]) == ref.update(bars[5])


@pytest.mark.parametrize("build, text", [
    (lambda: CI(0), "invalid period: choppiness index needs period >= 2"),
    (lambda: CI(1), "invalid period: choppiness index needs period >= 2"),
    (lambda: CI(16_777_217), MAX_TEXT),
    (lambda: CV(0, 0), "period must be greater than zero"),
    (lambda: CV(16_777_217, 0), MAX_TEXT),
    (lambda: CV(3, 0), "period must be greater than zero"),
    (lambda: CV(3, 16_777_217), MAX_TEXT),
    (lambda: MI(0, 0), "period must be greater than zero"),
    (lambda: MI(16_777_217, 0), "period must be greater than zero"),
    (lambda: MI(16_777_217, 3), MAX_TEXT),
    (lambda: MI(3, 16_777_217), MAX_TEXT),
    (lambda: RVI(0), "period must be greater than zero"),
    (lambda: RVI(1), "invalid period: RVI period must be >= 2"),
    (lambda: RVI(16_777_217), MAX_TEXT),
    (lambda: WPM(0, 3), "period must be greater than zero"),
    (lambda: WPM(3, 0), "period must be greater than zero"),
    (lambda: WPM(16_777_217, 0), MAX_TEXT),
    (lambda: WPM(3, 16_777_217), MAX_TEXT),
])
def test_constructor_errors(build, text):
    with pytest.raises(ValueError) as e:
        build()
    assert str(e.value) == text


def test_surface():
    assert repr(CI()) == "ChoppinessIndex(period=14)"
    assert repr(CV()) == "ChaikinVolatility(ema_period=10, roc_period=10)"
    assert repr(MI()) == "MassIndex(ema_period=9, sum_period=25)"
    assert repr(RVI()) == "RVIVolatility(period=10)"
    assert CV().periods == (10, 10) and MI().periods == (9, 25) and CI(5).period == 5
    assert (WPM(4, 2).length, WPM(4, 2).smoothing) == (4, 2)
    assert (CI(5).warmup_period(), CV().warmup_period(), MI().warmup_period()) == (5, 20, 41)
    assert MI().value is None
    assert [c().name() for c in (CI, CV, MI, RVI)] == [
        "ChoppinessIndex", "ChaikinVolatility", "MassIndex", "RVIVolatility"]
