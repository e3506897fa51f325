"""Regression diagnostics and trend labels: RSquared, StandardError,
DetrendedStdDev, TrendLabel, CTI."""
import inspect
import math

import numpy as np
import pytest

import tavelo
from harness import bits, check_price_class
from stats_more_models import finite_rolling, ordered_sum, window_mean

NAN = float("nan")
MAX_TEXT = ("invalid period: period exceeds the maximum supported window length "
            "(see MAX_PERIOD)")

# (class, default period, smallest period, message below it, name())
CLASSES = [
    (tavelo.RSquared, 14, 2, "R² needs period >= 2", "RSquared"),
    (tavelo.StandardError, 14, 3, "standard error needs period >= 3", "StandardError"),
    (tavelo.DetrendedStdDev, 14, 2, "detrended stddev needs period >= 2", "DetrendedStdDev"),
    (tavelo.TrendLabel, 10, 2, "trend label needs period >= 2", "TrendLabel"),
    (tavelo.CTI, 20, 2, "CTI needs period >= 2", "CorrelationTrendIndicator"),
]
IDS = [row[0].__name__ for row in CLASSES]
ALL = [row[0] for row in CLASSES]


@pytest.mark.parametrize("cls, default, smallest, message, name", CLASSES, ids=IDS)
def test_surface(cls, default, smallest, message, name):
    obj = cls()
    assert repr(obj) == f"{cls.__name__}(period={default})"
    assert repr(cls(smallest)) == f"{cls.__name__}(period={smallest})"
    assert obj.name() == name
    assert str(inspect.signature(cls)) == f"(period={default})"
    assert obj.period == default and obj.warmup_period() == default and not obj.is_ready()


@pytest.mark.parametrize("cls, default, smallest, message, name", CLASSES, ids=IDS)
def test_period_errors(cls, default, smallest, message, name):
    for p in range(smallest):  # 0 included: the class's own message, not PeriodZero
        with pytest.raises(ValueError) as e:
            cls(p)
        assert str(e.value) == "invalid period: " + message
    with pytest.raises(ValueError) as e:
        cls(16_777_217)
    assert str(e.value) == MAX_TEXT
    assert cls(16_777_216).period == 16_777_216
    with pytest.raises(TypeError):
        cls(2.5)
    with pytest.raises(OverflowError):
        cls(-1)


# Worked values: exact to the bit for period 3, a few ulps for period 5.
@pytest.mark.parametrize("cls, xs, want, exact", [
    (tavelo.RSquared, [1, 2, 4], 0.9642857142857144, True),
    (tavelo.StandardError, [1, 2, 4], 0.408248290463863, True),
    (tavelo.DetrendedStdDev, [1, 2, 4], 0.23570226039551584, True),
    (tavelo.TrendLabel, [1, 2, 4], 1.0, True),
    (tavelo.CTI, [1, 2, 4], 0.9819805060619657, True),
    (tavelo.RSquared, [1, 3, 2, 5, 4], 0.64, False),
    (tavelo.StandardError, [1, 3, 2, 5, 4], math.sqrt(1.2), False),
    (tavelo.DetrendedStdDev, [1, 3, 2, 5, 4], math.sqrt(0.72), False),
    (tavelo.TrendLabel, [1, 3, 2, 5, 4], 1.0, True),
    (tavelo.CTI, [1, 3, 2, 5, 4], 0.8, False),
    (tavelo.RSquared, [3, 1], 1.0, True),
    (tavelo.DetrendedStdDev, [3, 1], 0.0, True),
    (tavelo.TrendLabel, [3, 1], -1.0, True),
    (tavelo.CTI, [3, 1], -1.0, True),
    (tavelo.RSquared, [1, 2, 3, 4], 1.0, True),
    (tavelo.StandardError, [1, 2, 3, 4], 0.0, True),
    (tavelo.TrendLabel, [1, 2, 3, 4], 1.0, True),
    (tavelo.CTI, [1, 2, 3, 4], 1.0, True),
    (tavelo.TrendLabel, [4, 3, 2, 1], -1.0, True),
    (tavelo.CTI, [4, 3, 2, 1], -1.0, True),
])
def test_worked_values(cls, xs, want, exact):
    obj = cls(len(xs))
    got = [obj.update(float(x)) for x in xs]
    assert got[:-1] == [None] * (len(xs) - 1) and obj.is_ready()
    if exact:
        assert bits(got[-1]) == bits(want)
    else:
        assert got[-1] == pytest.approx(want, rel=4e-16, abs=0)


@pytest.mark.parametrize("cls, want", [
    (tavelo.RSquared, 1.0), (tavelo.StandardError, 0.0), (tavelo.DetrendedStdDev, 0.0),
    (tavelo.TrendLabel, 0.0), (tavelo.CTI, 0.0)], ids=IDS)
def test_equal_values(cls, want):
    got = list(cls(4).batch([5.0] * 12))
    assert all(math.isnan(v) for v in got[:3])
    assert [bits(v) for v in got[3:]] == [bits(want)] * 9


@pytest.mark.parametrize("cls", ALL, ids=IDS)
def test_non_finite_changes_nothing(cls):
    xs = [3.0, 1.0, 4.0, 1.5, 9.0, 2.6, 5.0, 3.5]
    a, b = cls(3), cls(3)
    got = []
    for x in xs:
        got.append(a.update(x))
        if a.is_ready():
            for bad in (NAN, float("inf"), float("-inf")):
                assert a.update(bad) is None
                assert a.is_ready()
    want = [b.update(x) for x in xs]
    assert [None if v is None else bits(v) for v in got] == \
           [None if v is None else bits(v) for v in want]


def test_cti_is_ready_follows_its_last_value():
    c = tavelo.CTI(3)
    assert not c.is_ready()
    c.update(1.0)
    c.update(NAN)
    c.update(2.0)
    assert not c.is_ready()
    c.update(4.0)
    assert c.is_ready()
    assert c.update(NAN) is None and c.is_ready()
    c.reset()
    assert not c.is_ready()


@pytest.mark.parametrize("cls", ALL, ids=IDS)
@pytest.mark.parametrize("period", [3, 7, 30])
def test_batch_equals_update(cls, period):
    check_price_class(lambda: cls(period), methods=("batch", "batch_fast"))


# ------------------------------------------------------------------ oracles

def position_sums(n):
    """t, sum of positions and x_denominator of a window of n, as float64."""
    t = (n - 1) * n
    sum_x = t * 0.5
    return t, sum_x, ((((n + n) - 1) * t) / 6) * n - sum_x * sum_x


def sse_model(win):
    n = float(len(win))
    _, _, xden = position_sums(n)
    e = win[0]
    sb = ordered_sum(v - e for v in win) / n
    xb = (n - 1) * 0.5
    q = xden / n
    sxy = 0.0
    for i, v in enumerate(win):
        sxy += ((v - e) - sb) * (i - xb)
    m = sxy / q
    sse = 0.0
    for i, v in enumerate(win):
        r = ((v - e) - sb) - (i - xb) * m
        sse += r * r
    return sse


def trend_label_model(win):
    n = float(len(win))
    mean = window_mean(win)
    xb = (n - 1) * 0.5
    s = 0.0
    for i, v in enumerate(win):
        s += (i - xb) * (v - mean)
    return 1.0 if s > 0 else (-1.0 if s < 0 else 0.0)


def cti_model(win):
    n = float(len(win))
    mean = window_mean(win)
    s1 = s2 = s3 = 0.0
    for i, v in enumerate(win):
        d = v - mean
        s1 += d
        s2 += d * d
        s3 += i * d
    t, _, _ = position_sums(n)
    sx = 0.5 * t
    sxx = (((n + n) - 1) * t) / 6
    h = (n * s2 - s1 * s1) * (n * sxx - sx * sx)
    if h == 0:
        return 0.0
    r = (s3 * n - sx * s1) / math.sqrt(h)
    return -1.0 if r < -1 else (1.0 if r > 1 else r)


# Each class formula by formula in Python floats (IEEE doubles, same order).
MODELS = {
    tavelo.StandardError: lambda w: math.sqrt(sse_model(w) / (len(w) - 2.0)),
    tavelo.DetrendedStdDev: lambda w: math.sqrt(sse_model(w) / float(len(w))),
    tavelo.TrendLabel: trend_label_model,
    tavelo.CTI: cti_model,
}


@pytest.mark.parametrize("cls", [tavelo.StandardError, tavelo.DetrendedStdDev,
                                 tavelo.TrendLabel, tavelo.CTI],
                         ids=["StandardError", "DetrendedStdDev", "TrendLabel", "CTI"])
@pytest.mark.parametrize("period", [3, 6, 25])
def test_bit_exact_against_formula_model(cls, period):
    rng = np.random.default_rng(period)
    xs = [float(v) for v in rng.normal(size=300).cumsum() + 1000.0]
    xs[40] = NAN
    xs[41] = float("inf")
    xs[100:110] = [xs[99]] * 10  # a flat stretch
    obj = cls(period)
    got = [obj.update(x) for x in xs]
    want = finite_rolling(MODELS[cls], xs, period)
    assert [None if v is None else bits(v) for v in got] == \
           [None if v is None else bits(v) for v in want]


@pytest.mark.parametrize("period", [3, 10, 40])
def test_numpy_reference(period):
    rng = np.random.default_rng(31 + period)
    xs = rng.normal(size=1500).cumsum() + 300.0
    w = np.lib.stride_tricks.sliding_window_view(xs, period)
    pos = np.arange(period, dtype=float)
    slope, intercept = np.polynomial.polynomial.polyfit(pos, w.T, 1)[::-1]
    resid = w - (intercept[:, None] + slope[:, None] * pos)
    sse = (resid ** 2).sum(axis=1)
    sst = ((w - w.mean(axis=1, keepdims=True)) ** 2).sum(axis=1)
    corr = np.array([np.corrcoef(pos, row)[0, 1] for row in w])
    want = {
        tavelo.RSquared: 1.0 - sse / sst,
        tavelo.StandardError: np.sqrt(sse / (period - 2)),
        tavelo.DetrendedStdDev: np.sqrt(sse / period),
        tavelo.TrendLabel: np.sign(slope),
        tavelo.CTI: corr,
    }
    for cls, ref in want.items():
        got = np.asarray(cls(period).batch(xs))
        assert np.all(np.isnan(got[:period - 1])), cls.__name__
        np.testing.assert_allclose(got[period - 1:], ref, rtol=1e-7, atol=1e-9,
                                   err_msg=cls.__name__)


def test_rsquared_bounds_and_recovery_after_a_huge_value():
    r = tavelo.RSquared(4)
    vals = [r.update(x) for x in [1e200, 1.0, 2.0, 3.0, 5.0, 6.0, 7.0, 8.0]]
    assert all(v is None or 0.0 <= v <= 1.0 or math.isnan(v) for v in vals)
    assert vals[-1] == 1.0  # 5, 6, 7, 8 lie on a line


@pytest.mark.parametrize("cls", ALL, ids=IDS)
def test_reset_equals_fresh(cls):
    xs = [float(v) for v in np.random.default_rng(3).normal(size=60).cumsum() + 1e6]
    a = cls(5)
    a.batch([-5.0, 8.0, 1e9, 3.0, 2.0, 7.0])
    a.reset()
    assert not a.is_ready()
    assert [bits(v) for v in a.batch(xs)] == [bits(v) for v in cls(5).batch(xs)]
