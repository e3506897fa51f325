"""Mean-variance return ratios: SharpeRatio, M2Measure, SortinoRatio,
UpsidePotentialRatio and OmegaRatio over per-bar returns."""
import inspect
import math
import random

import numpy as np
import pytest

import tavelo
from harness import (assert_rows_equal, check_batch_equals_update, check_price_class,
                     check_reset_equals_fresh)

MAX_MESSAGE = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
INF = float("inf")
NAN = float("nan")


def returns(n, seed=3, gaps=True):
    rng = random.Random(seed)
    xs = [rng.gauss(0.001, 0.02) for _ in range(n)]
    if gaps:
        xs[n // 4] = NAN
        xs[n // 2] = INF
    return xs


MAKERS = {
    "SharpeRatio": lambda: tavelo.SharpeRatio(10, 0.0005),
    "M2Measure": lambda: tavelo.M2Measure(10, 0.0005, 0.015),
    "SortinoRatio": lambda: tavelo.SortinoRatio(10, 0.001),
    "UpsidePotentialRatio": lambda: tavelo.UpsidePotentialRatio(10, 0.001),
    "OmegaRatio": lambda: tavelo.OmegaRatio(10, 0.001),
}


@pytest.mark.parametrize("name", sorted(MAKERS))
def test_batch_equals_update_and_reset(name):
    make = MAKERS[name]
    check_price_class(make, methods=("batch", "batch_fast"))
    xs = returns(300)
    check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],),
                              method="batch_fast")
    check_reset_equals_fresh(make, [(x,) for x in xs])


@pytest.mark.parametrize("cls, args, sig, text", [
    (tavelo.SharpeRatio, (20,), "(period, risk_free=0.0)", "SharpeRatio(period=20, risk_free=0)"),
    (tavelo.M2Measure, (5, 0.25, 2.0), "(period, risk_free, benchmark_stddev)",
     "M2Measure(period=5, risk_free=0.25, benchmark_stddev=2)"),
    (tavelo.SortinoRatio, (7,), "(period, mar=0.0)", "SortinoRatio(period=7, mar=0)"),
    (tavelo.UpsidePotentialRatio, (7, 0.0001), "(period, mar=0.0)",
     "UpsidePotentialRatio(period=7, mar=0.0001)"),
    (tavelo.OmegaRatio, (1, -0.5), "(period, threshold=0.0)", "OmegaRatio(period=1, threshold=-0.5)"),
])
def test_surface(cls, args, sig, text):
    obj = cls(*args)
    assert repr(obj) == text
    assert str(inspect.signature(cls)) == sig
    assert obj.name() == cls.__name__
    assert obj.period == args[0] and obj.warmup_period() == args[0] and not obj.is_ready()


@pytest.mark.parametrize("cls, message", [
    (tavelo.SharpeRatio, "invalid period: sharpe ratio needs period >= 2"),
    (tavelo.M2Measure, "invalid period: m2 measure needs period >= 2"),
    (tavelo.SortinoRatio, "invalid period: sortino ratio needs period >= 2"),
    (tavelo.UpsidePotentialRatio, "invalid period: upside potential ratio needs period >= 2"),
])
def test_period_errors_min_two(cls, message):
    extra = (0.0, 1.0) if cls is tavelo.M2Measure else ()
    for p in (0, 1):
        with pytest.raises(ValueError) as e:
            cls(p, *extra)
        assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        cls(16_777_217, *extra)
    assert str(e.value) == MAX_MESSAGE
    assert cls(2, *extra).period == 2


def test_omega_period_errors():
    with pytest.raises(ValueError) as e:
        tavelo.OmegaRatio(0)
    assert str(e.value) == "period must be greater than zero"
    with pytest.raises(ValueError) as e:
        tavelo.OmegaRatio(16_777_217)
    assert str(e.value) == MAX_MESSAGE


M2_MESSAGE = ("invalid parameter: risk_free must be finite and benchmark_stddev finite "
              "and non-negative")


@pytest.mark.parametrize("rf, bs", [(NAN, 1.0), (INF, 1.0), (0.0, -1e-300), (0.0, NAN),
                                    (0.0, INF)])
def test_m2_parameter_errors(rf, bs):
    with pytest.raises(ValueError) as e:
        tavelo.M2Measure(5, rf, bs)
    assert str(e.value) == M2_MESSAGE
    # The period check runs first.
    with pytest.raises(ValueError, match="needs period"):
        tavelo.M2Measure(1, rf, bs)


def test_mar_checks():
    for bad in (NAN, INF, -INF):
        with pytest.raises(ValueError) as e:
            tavelo.UpsidePotentialRatio(5, bad)
        assert str(e.value) == "invalid parameter: mar must be finite"
        assert tavelo.SortinoRatio(5, bad).period == 5  # accepted
    tavelo.M2Measure(5, 0.0, -0.0)
    tavelo.SharpeRatio(5, NAN)
    tavelo.OmegaRatio(5, INF)


def sharpe_ref(w, rf):
    w = np.asarray(w)
    s = w.std(ddof=1)
    return 0.0 if s == 0 else (w.mean() - rf) / s


def sortino_ref(w, mar):
    w = np.asarray(w)
    d = np.minimum(w - mar, 0.0)
    q = (d * d).sum() / len(w)
    return 0.0 if q == 0 else (w.mean() - mar) / math.sqrt(q)


def upside_ref(w, mar):
    w = np.asarray(w)
    q = (np.minimum(w - mar, 0.0) ** 2).sum() / len(w)
    return 0.0 if q <= 0 else (np.maximum(w - mar, 0.0).sum() / len(w)) / math.sqrt(q)


def omega_ref(w, t):
    d = np.asarray(w) - t
    g, loss = d[d >= 0].sum(), -d[d < 0].sum()
    if loss != 0:
        return g / loss
    return INF if g != 0 else 1.0


@pytest.mark.parametrize("make, ref", [
    (lambda: tavelo.SharpeRatio(12, 0.0005), lambda w: sharpe_ref(w, 0.0005)),
    (lambda: tavelo.M2Measure(12, 0.0005, 0.01),
     lambda w: sharpe_ref(w, 0.0005) * 0.01 + 0.0005),
    (lambda: tavelo.SortinoRatio(12, 0.001), lambda w: sortino_ref(w, 0.001)),
    (lambda: tavelo.UpsidePotentialRatio(12, 0.001), lambda w: upside_ref(w, 0.001)),
    (lambda: tavelo.OmegaRatio(12, 0.001), lambda w: omega_ref(w, 0.001)),
])
def test_against_numpy(make, ref):
    xs = returns(400, seed=11, gaps=False)
    got = make().batch(xs)
    for i in range(len(xs)):
        if i < 11:
            assert math.isnan(got[i])
        else:
            assert got[i] == pytest.approx(ref(xs[i - 11:i + 1]), rel=1e-9, abs=1e-12)


def test_warmup_and_gaps():
    s = tavelo.SharpeRatio(3)
    assert s.update(0.01) is None and s.update(NAN) is None and s.update(0.02) is None
    assert not s.is_ready()
    assert s.update(INF) is None
    v = s.update(0.04)
    assert v == pytest.approx(sharpe_ref([0.01, 0.02, 0.04], 0.0), rel=1e-12)
    assert s.is_ready()


@pytest.mark.parametrize("make", [lambda: tavelo.SharpeRatio(4, 0.3),
                                  lambda: tavelo.M2Measure(4, 0.3, 7.0)])
def test_zero_variance_answers_zero(make):
    assert list(make().batch([0.5] * 8))[3:] == [0.0] * 5


def test_m2_zero_benchmark_stddev_answers_risk_free():
    m = tavelo.M2Measure(3, 0.125, 0.0)
    assert m.batch([0.1, -0.2, 0.3])[-1] == 0.125


def test_sortino_without_downside_is_zero():
    assert tavelo.SortinoRatio(3, 0.0).batch([0.1, 0.2, 0.0])[-1] == 0.0


def test_upside_potential_edges():
    u = tavelo.UpsidePotentialRatio(3, 0.05)
    assert u.batch([0.05, 0.1, 0.2])[-1] == 0.0  # nothing below mar
    # A value equal to mar adds nothing; one below gives q > 0.
    assert u.update(0.0) == pytest.approx(upside_ref([0.1, 0.2, 0.0], 0.05), rel=1e-12)


@pytest.mark.parametrize("xs, want", [
    ([0.25, 0.25, 0.25], 1.0),
    ([0.25, 0.5, 0.25], INF),
    ([-1.0, -2.0, 0.0], 0.0),
])
def test_omega_edges(xs, want):
    assert tavelo.OmegaRatio(3, 0.25 if want != 0.0 else 0.5).batch(xs)[-1] == want


def test_omega_period_one_answers_at_once():
    o = tavelo.OmegaRatio(1)
    assert [o.update(x) for x in (0.5, -0.5, 0.0)] == [INF, 0.0, 1.0]


def test_reset_chooses_reference_again():
    xs = returns(50, seed=2, gaps=False)
    s = tavelo.SharpeRatio(5)
    s.batch([1e6 + x for x in xs])
    s.reset()
    assert not s.is_ready()
    fresh = tavelo.SharpeRatio(5)
    assert_rows_equal(list(s.batch(xs)), list(fresh.batch(xs)), "reset")


def test_huge_value_leaves_window():
    xs = returns(40, seed=8, gaps=False)
    s = tavelo.SharpeRatio(5)
    s.batch(xs[:10] + [1e300, -1e300])
    got = list(s.batch(xs[10:30]))
    fresh = tavelo.SharpeRatio(5)
    want = list(fresh.batch(xs[10:30]))
    assert all(math.isfinite(v) for v in got[5:])
    assert got[5:] == pytest.approx(want[5:], rel=1e-9)
