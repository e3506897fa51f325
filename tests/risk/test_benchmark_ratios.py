"""Benchmark and regression ratios: TreynorRatio, InformationRatio and Alpha over
(asset, benchmark) return pairs, and KRatio over one return stream."""
import array
import inspect
import math
import random

import numpy as np
import pytest

import tavelo
from harness import (assert_rows_equal, check_batch_equals_update, check_price_class,
                     check_reset_equals_fresh)

MAX_MESSAGE = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
LENGTH_MESSAGE = "asset and benchmark must have equal length"
NAN = float("nan")
INF = float("inf")
PAIR_CLASSES = [tavelo.TreynorRatio, tavelo.InformationRatio, tavelo.Alpha]


def pairs(n, seed=4, gaps=True):
    rng = random.Random(seed)
    a, b = [], []
    for _ in range(n):
        m = rng.gauss(0.0005, 0.01)
        b.append(m)
        a.append(1.3 * m + rng.gauss(0.0002, 0.006))
    if gaps:
        a[n // 5] = NAN
        b[n // 3] = INF
        a[n // 2], b[n // 2] = -INF, NAN
    return a, b


def make_pair(cls, period=8):
    return (lambda: cls(period)) if cls is tavelo.InformationRatio else \
        (lambda: cls(period, 0.0001))


@pytest.mark.parametrize("cls", PAIR_CLASSES, ids=lambda c: c.__name__)
def test_pair_batch_equals_update_and_reset(cls):
    for seed, n in ((4, 300), (9, 60)):
        a, b = pairs(n, seed)
        args = list(zip(a, b))
        make = make_pair(cls)
        check_batch_equals_update(make, args, lambda s, e: (a[s:e], b[s:e]),
                                  splits=(0.0, 0.3, 1.0))
        check_reset_equals_fresh(make, args)


@pytest.mark.parametrize("cls", PAIR_CLASSES, ids=lambda c: c.__name__)
def test_pair_length_mismatch_leaves_state(cls):
    obj = make_pair(cls, 3)()
    obj.update(0.01, 0.02)
    with pytest.raises(ValueError) as e:
        obj.batch([0.1, 0.2, 0.3], [0.1, 0.2, 0.3, 0.4])
    assert str(e.value) == LENGTH_MESSAGE
    assert not obj.is_ready()
    ref = make_pair(cls, 3)()
    ref.update(0.01, 0.02)
    assert_rows_equal(list(obj.batch([0.03, 0.05], [0.01, -0.02])),
                      list(ref.batch([0.03, 0.05], [0.01, -0.02])), "after refusal")


@pytest.mark.parametrize("cls, sig, text", [
    (tavelo.TreynorRatio, "(period, risk_free=0.0)", "TreynorRatio(period=5, risk_free=0)"),
    (tavelo.InformationRatio, "(period)", "InformationRatio(period=5)"),
    (tavelo.Alpha, "(period, risk_free=0.0)", "Alpha(period=5, risk_free=0)"),
    (tavelo.KRatio, "(period=30)", "KRatio(period=5)"),
])
def test_surface(cls, sig, text):
    obj = cls(5)
    assert repr(obj) == text and str(inspect.signature(cls)) == sig
    assert obj.name() == cls.__name__ and obj.period == 5 and obj.warmup_period() == 5
    assert repr(tavelo.Alpha(3, 0.5)) == "Alpha(period=3, risk_free=0.5)"
    assert tavelo.KRatio().period == 30


@pytest.mark.parametrize("cls, low, message", [
    (tavelo.TreynorRatio, 1, "invalid period: treynor ratio needs period >= 2"),
    (tavelo.InformationRatio, 1, "invalid period: information ratio needs period >= 2"),
    (tavelo.Alpha, 1, "invalid period: alpha needs period >= 2"),
    (tavelo.KRatio, 2, "invalid period: k-ratio needs period >= 3"),
])
def test_period_errors(cls, low, message):
    for p in range(0, low + 1):
        with pytest.raises(ValueError) as e:
            cls(p)
        assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        cls(16_777_217)
    assert str(e.value) == MAX_MESSAGE
    assert cls(low + 1).period == low + 1


def treynor_ref(a, b, rf):
    a, b = np.asarray(a), np.asarray(b)
    vb = b.var()
    if vb == 0:
        return 0.0
    beta = ((a - a.mean()) * (b - b.mean())).mean() / vb
    return 0.0 if beta == 0 else (a.mean() - rf) / beta


def alpha_ref(a, b, rf):
    a, b = np.asarray(a), np.asarray(b)
    vb = b.var()
    beta = 0.0 if vb == 0 else ((a - a.mean()) * (b - b.mean())).mean() / vb
    return a.mean() - ((b.mean() - rf) * beta + rf)


def info_ref(a, b):
    d = np.asarray(a) - np.asarray(b)
    s = d.std(ddof=1)
    return 0.0 if s == 0 else d.mean() / s


@pytest.mark.parametrize("make, ref", [
    (lambda: tavelo.TreynorRatio(10, 0.0001), lambda a, b: treynor_ref(a, b, 0.0001)),
    (lambda: tavelo.Alpha(10, 0.0001), lambda a, b: alpha_ref(a, b, 0.0001)),
    (lambda: tavelo.InformationRatio(10), info_ref),
])
def test_pairs_against_numpy(make, ref):
    a, b = pairs(200, seed=12, gaps=False)
    got = make().batch(a, b)
    for i in range(9, 200):
        assert got[i] == pytest.approx(ref(a[i - 9:i + 1], b[i - 9:i + 1]), rel=1e-7, abs=1e-13)
    assert all(math.isnan(v) for v in got[:9])


def test_constant_benchmark():
    a = [0.1, 0.3, -0.1, 0.2]
    b = [0.5] * 4
    assert tavelo.TreynorRatio(4, 0.05).batch(a, b)[-1] == 0.0
    assert tavelo.Alpha(4, 0.05).batch(a, b)[-1] == pytest.approx(0.125 - 0.05, abs=1e-15)


def test_identical_series_information_ratio_zero():
    a, _ = pairs(30, seed=1, gaps=False)
    assert list(tavelo.InformationRatio(5).batch(a, a))[4:] == [0.0] * 26


def test_treynor_zero_covariance():
    # Benchmark varies, asset is uncorrelated in the window: cov exactly 0.
    assert tavelo.TreynorRatio(4).batch([1.0, 1.0, 1.0, 1.0], [0.0, 1.0, 0.0, 1.0])[-1] == 0.0


def test_non_finite_pair_is_skipped():
    t = tavelo.Alpha(2)
    assert t.update(0.1, 0.2) is None
    assert t.update(NAN, 0.1) is None and t.update(0.1, INF) is None
    assert not t.is_ready()
    assert t.update(0.3, 0.1) is not None


def test_pair_batch_takes_arrays():
    a, b = pairs(50, seed=5, gaps=False)
    want = list(tavelo.TreynorRatio(6).batch(a, b))
    got = list(tavelo.TreynorRatio(6).batch(array.array("d", a), np.asarray(b)))
    assert_rows_equal(got, want, "arrays")


# ---------------------------------------------------------------- KRatio

def test_kratio_batch_equals_update():
    check_price_class(lambda: tavelo.KRatio(7), methods=("batch", "batch_fast"))


def kratio_ref(w):
    n = len(w)
    e = np.cumsum(np.asarray(w))
    t = np.arange(1, n + 1, dtype=float)
    slope, intercept = np.polyfit(t, e, 1)
    sse = ((e - (t * slope + intercept)) ** 2).sum()
    sxx = ((t - t.mean()) ** 2).sum()
    return slope / math.sqrt((sse / (n - 2)) / sxx)


def test_kratio_against_numpy():
    rng = random.Random(6)
    xs = [rng.gauss(0.002, 0.01) for _ in range(120)]
    got = tavelo.KRatio(10).batch(xs)
    for i in range(9, 120):
        assert got[i] == pytest.approx(kratio_ref(xs[i - 9:i + 1]), rel=1e-6)


@pytest.mark.parametrize("xs", [[0.5, 0.5, 0.5], [0.0, 0.0, 0.0]])
def test_kratio_straight_line_is_zero(xs):
    assert tavelo.KRatio(3).batch(xs)[-1] == 0.0


def test_kratio_sign_and_window_only():
    up = [0.01, 0.03, 0.0, 0.02, 0.04]
    assert tavelo.KRatio(5).batch(up)[-1] > 0
    assert tavelo.KRatio(5).batch([-x for x in up])[-1] < 0
    k = tavelo.KRatio(5)
    k.batch([5.0, -3.0, 7.0])
    assert k.batch(up)[-1] == tavelo.KRatio(5).batch(up)[-1]
