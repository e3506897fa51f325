"""Rank statistics on a sorted window: RollingQuantile, RollingIqr,
MedianAbsoluteDeviation, RollingPercentileRank."""
import inspect
import math
import statistics

import numpy as np
import pytest

import tavelo
from harness import bits, check_period_errors, check_price_class

NAN = float("nan")
INF = float("inf")

# (class, constructor args, repr, default signature)
SURFACE = [
    (tavelo.RollingQuantile, (), "RollingQuantile(period=20, quantile=0.5)",
     "(period=20, quantile=0.5)"),
    (tavelo.RollingIqr, (), "RollingIqr(period=14)", "(period=14)"),
    (tavelo.MedianAbsoluteDeviation, (), "MedianAbsoluteDeviation(period=20)", "(period=20)"),
    (tavelo.RollingPercentileRank, (), "RollingPercentileRank(period=14)", "(period=14)"),
]
CLASSES = [row[0] for row in SURFACE]


@pytest.mark.parametrize("cls, args, text, sig", SURFACE, ids=lambda v: getattr(v, "__name__", None))
def test_surface(cls, args, text, sig):
    obj = cls(*args)
    assert repr(obj) == text
    assert obj.name() == cls.__name__
    assert str(inspect.signature(cls)) == sig
    assert obj.warmup_period() == obj.period
    assert not obj.is_ready()


@pytest.mark.parametrize("q, text", [(1.0, "1"), (-0.0, "-0"), (0.0001, "0.0001"), (0.25, "0.25")])
def test_quantile_repr_and_getters(q, text):
    obj = tavelo.RollingQuantile(7, q)
    assert repr(obj) == f"RollingQuantile(period=7, quantile={text})"
    assert obj.period == 7 and bits(obj.quantile) == bits(q)


@pytest.mark.parametrize("cls", CLASSES)
def test_period_errors(cls):
    check_period_errors(cls)
    assert cls(1).period == 1


@pytest.mark.parametrize("q", [1.0000000000000002, -1e-300, NAN, INF, -INF, 2.0])
def test_quantile_errors(q):
    with pytest.raises(ValueError) as e:
        tavelo.RollingQuantile(5, q)
    assert str(e.value) == "invalid parameter: rolling quantile must be a finite value in [0.0, 1.0]"


def test_quantile_checks_period_first():
    with pytest.raises(ValueError, match="period must be greater than zero"):
        tavelo.RollingQuantile(0, NAN)


@pytest.mark.parametrize("make, xs, want", [
    (lambda: tavelo.RollingQuantile(4, 0.5), [1, 2, 3, 4], [None, None, None, 2.5]),
    (lambda: tavelo.RollingQuantile(4, 0.25), [1, 2, 3, 4], [None, None, None, 1.75]),
    (lambda: tavelo.RollingQuantile(4, 0.75), [1, 2, 3, 4], [None, None, None, 3.25]),
    (lambda: tavelo.RollingQuantile(4, 1.0), [1, 2, 3, 4], [None, None, None, 4.0]),
    (lambda: tavelo.RollingQuantile(4, 0.0), [1, 2, 3, 4], [None, None, None, 1.0]),
    (lambda: tavelo.RollingIqr(4), [1, 2, 3, 4], [None, None, None, 1.5]),
    (lambda: tavelo.MedianAbsoluteDeviation(5), [1, 2, 3, 4, 100], [None] * 4 + [1.0]),
    (lambda: tavelo.MedianAbsoluteDeviation(4), [1, 2, 3, 4], [None] * 3 + [1.0]),
    (lambda: tavelo.RollingPercentileRank(4), [1, 2, 3, 9, -1], [None] * 3 + [87.5, 12.5]),
    (lambda: tavelo.RollingPercentileRank(4), [1, 2, 2, 2], [None] * 3 + [62.5]),
    # Period 1: the value itself, 0.0, 0.0 and 50.0.
    (lambda: tavelo.RollingQuantile(1, 0.3), [7, -2], [7.0, -2.0]),
    (lambda: tavelo.RollingIqr(1), [7, -2], [0.0, 0.0]),
    (lambda: tavelo.MedianAbsoluteDeviation(1), [7, -2], [0.0, 0.0]),
    (lambda: tavelo.RollingPercentileRank(1), [7, -2], [50.0, 50.0]),
    # A window of equal values.
    (lambda: tavelo.RollingQuantile(3, 0.9), [2.5] * 4, [None, None, 2.5, 2.5]),
    (lambda: tavelo.RollingIqr(3), [2.5] * 4, [None, None, 0.0, 0.0]),
    (lambda: tavelo.MedianAbsoluteDeviation(3), [2.5] * 4, [None, None, 0.0, 0.0]),
    (lambda: tavelo.RollingPercentileRank(3), [2.5] * 4, [None, None, 50.0, 50.0]),
])
def test_hand_values(make, xs, want):
    obj = make()
    got = [obj.update(float(x)) for x in xs]
    assert got == want
    assert obj.is_ready()


def test_signed_zeros_are_distinct_in_the_sorted_order():
    q = tavelo.RollingQuantile(2, 1.0)
    # The largest of (-0.0, -0.0) is -0.0; with +0.0 held it is +0.0, and each
    # zero leaves by its own bits.
    got = [q.update(x) for x in (-0.0, -0.0, 0.0, -0.0, -0.0)]
    assert [bits(v) for v in got[1:]] == [bits(-0.0), bits(0.0), bits(0.0), bits(-0.0)]
    r = tavelo.RollingPercentileRank(2)
    assert [r.update(x) for x in (-0.0, 0.0)] == [None, 50.0]  # equal by comparison


def test_huge_values_keep_a_finite_median():
    m = tavelo.RollingQuantile(2, 0.5)
    assert m.update(1.5e308) is None
    assert m.update(1.7e308) == 1.6e308
    mad = tavelo.MedianAbsoluteDeviation(2)
    mad.update(1.5e308)
    assert math.isfinite(mad.update(1.7e308))


BIG = 1.7e308


@pytest.mark.parametrize("make, xs, want", [
    # Neighbours more than the largest float apart: each is weighted on its own
    # instead of through their overflowing difference (which gave NaN or inf).
    (lambda: tavelo.RollingQuantile(3, 0.5), [-BIG, -BIG, BIG], -BIG),
    (lambda: tavelo.RollingQuantile(2, 0.25), [-BIG, BIG], -BIG * 0.75 + BIG * 0.25),
    (lambda: tavelo.RollingQuantile(2, 0.5), [BIG, -BIG], 0.0),
    (lambda: tavelo.RollingIqr(2), [-BIG, BIG],
     (-BIG * 0.25 + BIG * 0.75) - (-BIG * 0.75 + BIG * 0.25)),
])
def test_quantile_between_far_apart_neighbours(make, xs, want):
    obj = make()
    got = [obj.update(x) for x in xs][-1]
    assert math.isfinite(got) and bits(got) == bits(want)


@pytest.mark.parametrize("cls", CLASSES)
def test_non_finite_leaves_no_trace(cls):
    a, b = cls(3), cls(3)
    xs = [4.0, 1.0, 3.0, 8.0, 2.0]
    got = [a.update(x) for x in xs[:3]] + [a.update(v) for v in (NAN, INF, -INF)] + \
          [a.update(x) for x in xs[3:]]
    want = [b.update(x) for x in xs]
    assert got[:3] == want[:3] and got[3:6] == [None] * 3 and got[6:] == want[3:]


@pytest.mark.parametrize("make", [
    lambda: tavelo.RollingQuantile(1, 0.5),
    lambda: tavelo.RollingQuantile(5, 0.1),
    lambda: tavelo.RollingQuantile(20, 0.95),
    lambda: tavelo.RollingIqr(2),
    lambda: tavelo.RollingIqr(14),
    lambda: tavelo.MedianAbsoluteDeviation(2),
    lambda: tavelo.MedianAbsoluteDeviation(7),
    lambda: tavelo.MedianAbsoluteDeviation(20),
    lambda: tavelo.RollingPercentileRank(1),
    lambda: tavelo.RollingPercentileRank(14),
])
def test_batch_equals_update(make):
    check_price_class(make, methods=("batch", "batch_fast"))


def windows(xs, n):
    return np.lib.stride_tricks.sliding_window_view(xs, n)


@pytest.fixture(scope="module")
def walk():
    # Prices with ties: rounded to cents, so equal values recur in the windows.
    rng = np.random.default_rng(11)
    return np.round(rng.normal(size=3000).cumsum() + 100.0, 2)


@pytest.mark.parametrize("period, q", [(20, 0.5), (15, 0.3), (50, 0.95), (8, 0.0), (8, 1.0)])
def test_quantile_numpy_reference(walk, period, q):
    got = np.asarray(tavelo.RollingQuantile(period, q).batch(walk))
    assert np.all(np.isnan(got[:period - 1]))
    want = np.quantile(windows(walk, period), q, axis=1, method="linear")
    np.testing.assert_allclose(got[period - 1:], want, rtol=1e-13)


@pytest.mark.parametrize("period", [4, 14, 33])
def test_iqr_numpy_reference(walk, period):
    got = np.asarray(tavelo.RollingIqr(period).batch(walk))
    w = windows(walk, period)
    want = np.quantile(w, 0.75, axis=1) - np.quantile(w, 0.25, axis=1)
    np.testing.assert_allclose(got[period - 1:], want, rtol=1e-12, atol=1e-12)


@pytest.mark.parametrize("period", [5, 20, 21])
def test_mad_statistics_reference(walk, period):
    # Unscaled: the plain median of |v - median|.
    got = np.asarray(tavelo.MedianAbsoluteDeviation(period).batch(walk))
    for i in range(period - 1, len(walk), 7):
        w = [float(v) for v in walk[i - period + 1:i + 1]]
        med = statistics.median(w)
        want = statistics.median(abs(v - med) for v in w)
        assert got[i] == pytest.approx(want, rel=1e-13, abs=1e-13)


@pytest.mark.parametrize("period", [14, 30])
def test_percentile_rank_numpy_reference(walk, period):
    got = np.asarray(tavelo.RollingPercentileRank(period).batch(walk))
    w = windows(walk, period)
    x = w[:, -1:]
    want = (0.5 * (w == x).sum(axis=1) + (w < x).sum(axis=1)) / period * 100.0
    np.testing.assert_array_equal(got[period - 1:], want)


def interpolated_quantile(window, q):
    """The interpolation rule, in its exact order of operations."""
    s = sorted(window)
    pos = (len(s) - 1) * q
    lo = math.floor(pos)
    if lo >= len(s) - 1:
        return s[-1]
    return (s[lo + 1] - s[lo]) * (pos - lo) + s[lo]


@pytest.mark.parametrize("period, q", [(20, 0.5), (15, 0.3), (50, 0.95), (7, 0.1)])
def test_quantile_and_iqr_bit_exact(walk, period, q):
    xs = [float(v) * 1.37 for v in walk[:600]]  # more digits than cents
    got_q = tavelo.RollingQuantile(period, q).batch(xs)
    got_iqr = tavelo.RollingIqr(period).batch(xs)
    for i in range(period - 1, len(xs)):
        w = xs[i - period + 1:i + 1]
        assert bits(got_q[i]) == bits(interpolated_quantile(w, q))
        want = interpolated_quantile(w, 0.75) - interpolated_quantile(w, 0.25)
        assert bits(got_iqr[i]) == bits(want)
