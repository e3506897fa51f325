"""HistoricalVolatility, RealizedVolatility, BipowerVariation, JumpIndicator,
Garch11 and EwmaVolatility: worked values, NumPy references of the returns
rules, constructor checks and the batch contract."""
import math

import numpy as np
import pytest

import tavelo
from harness import check_price_class
from common import positive_walk, with_bad_prices

NAN, INF = float("nan"), float("inf")
HV, RV, BV, JI = (tavelo.HistoricalVolatility, tavelo.RealizedVolatility,
                  tavelo.BipowerVariation, tavelo.JumpIndicator)
G, E = tavelo.Garch11, tavelo.EwmaVolatility
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"


@pytest.mark.parametrize("make, prices, want", [
    (lambda: HV(2, 1), [100, 110, 99, 99], [None, None, 14.1895609547, 7.4501135091]),
    (lambda: HV(2, 1), [100, 110, NAN, 0, -5, 99, 99],
     [None] * 5 + [14.1895609547, 7.4501135091]),
    (lambda: HV(3, 252), [100, 101, 99, 102, 100], [None] * 3 + [39.837115904, 45.601124357]),
    (lambda: RV(2), [100, 110, 99, 99], [None, None, 0.1420734621, 0.1053605157]),
    (lambda: BV(2), [100, 110, 99, 99], [None, None, 0.0157738263, 0.0]),
    (lambda: JI(2, 3), [100, 101, 102, 150], [None] * 3 + [1.0]),
    (lambda: JI(2, 3), [100, 101, 102, 60], [None] * 3 + [-1.0]),
    (lambda: JI(2, 3), [1, 2, 4, 8, 16], [None] * 3 + [0.0, 0.0]),
    (lambda: G(), [100, 101, 102, 99], [None, 0.009999999999999995, 0.0099950441924,
                                         0.0099809605710]),
    (lambda: E(), [100, 110, 99, 99], [None, math.log(1.1), 0.0959428937, 0.0930200866]),
])
def test_worked_values(make, prices, want):
    o = make()
    got = [o.update(float(x)) for x in prices]
    assert [g is None for g in got] == [w is None for w in want]
    assert [g for g in got if g is not None] == pytest.approx(
        [w for w in want if w is not None], rel=1e-10, abs=1e-10)


def test_realized_period_one_and_batch_with_gap():
    r = RV(1)
    assert list(r.batch([100.0, NAN, 110.0]))[2] == pytest.approx(math.log(1.1), rel=1e-15)
    assert math.isnan(list(RV(1).batch([100.0, NAN, 110.0]))[1])
    r = RV(1)
    r.update(50.0)
    assert r.update(40.0) == pytest.approx(abs(math.log(0.8)), rel=1e-15)


def log_returns(xs):
    good = [x for x in xs if math.isfinite(x) and x > 0]
    return np.diff(np.log(np.array(good)))


@pytest.mark.parametrize("n", [2, 5, 21])
def test_numpy_references(n):
    xs = with_bad_prices(positive_walk(400, seed=n))
    r = log_returns(xs)
    hv, rv, bv = HV(n, 252), RV(n), BV(n)
    got = {k: [v for v in (o.update(x) for x in xs) if v is not None]
           for k, o in (("hv", hv), ("rv", rv), ("bv", bv))}
    want_hv = [math.sqrt(252) * r[i - n + 1:i + 1].std(ddof=1) * 100 for i in range(n - 1, len(r))]
    want_rv = [math.sqrt((r[i - n + 1:i + 1] ** 2).sum()) for i in range(n - 1, len(r))]
    want_bv = [math.pi / 2 * np.abs(r[i - n + 1:i] * r[i - n + 2:i + 1]).sum()
               for i in range(n - 1, len(r))]
    assert got["hv"] == pytest.approx(want_hv, rel=1e-9)
    assert got["rv"] == pytest.approx(want_rv, rel=1e-9)
    assert got["bv"] == pytest.approx(want_bv, rel=1e-9, abs=1e-18)
    assert hv.value == got["hv"][-1]


def test_jump_reference():
    n, t = 10, 1.5
    xs = positive_walk(300, seed=4)
    r = log_returns(xs)
    j = JI(n, t)
    got = [v for v in (j.update(x) for x in xs) if v is not None]
    want = []
    for i in range(n, len(r)):
        w = r[i - n:i]
        s = w.std(ddof=1)
        e = r[i] - w.mean()
        want.append(1.0 if e > s * t else (-1.0 if e < -s * t else 0.0))
    assert got == want and set(got) == {-1.0, 0.0, 1.0}


def test_garch_and_ewma_references():
    xs = with_bad_prices(positive_walk(200, seed=8))
    r = log_returns(xs)
    g, e = G(1e-5, 0.08, 0.9), E(0.9)
    got_g = [v for v in (g.update(x) for x in xs) if v is not None]
    got_e = [v for v in (e.update(x) for x in xs) if v is not None]
    h = 1e-5 / (1 - 0.08 - 0.9)
    want_g, want_e, v = [], [], None
    for i, ri in enumerate(r):
        if i:
            h = 1e-5 + 0.08 * r[i - 1] ** 2 + 0.9 * h
        want_g.append(math.sqrt(h))
        v = ri * ri if v is None else 0.1 * ri * ri + 0.9 * v
        want_e.append(math.sqrt(v))
    assert got_g == pytest.approx(want_g, rel=1e-12)
    assert got_e == pytest.approx(want_e, rel=1e-12)
    assert g.value == got_g[-1] and e.value == got_e[-1]
    g.reset()
    assert g.value is None and not g.is_ready()
    g.update(100.0)
    assert g.update(101.0) == math.sqrt(g.unconditional_variance)


def test_garch_zero_alpha_beta():
    g = G(0.0004, 0.0, 0.0)
    assert [g.update(x) for x in (1.0, 2.0, 3.0, 5.0)][1:] == [0.02, 0.02, 0.02]


@pytest.mark.parametrize("make", [
    lambda: HV(5, 252), lambda: RV(5), lambda: BV(5), lambda: JI(5, 1.0),
    lambda: G(), lambda: E(), lambda: RV(1), lambda: HV(2, 1), lambda: BV(2), lambda: JI(2, 0.5),
])
def test_batch_equals_update(make):
    check_price_class(make, methods=("batch", "batch_fast"))


@pytest.mark.parametrize("build, text", [
    (lambda: HV(0, 252), "period must be greater than zero"),
    (lambda: HV(2, 0), "period must be greater than zero"),
    (lambda: HV(1, 252), "invalid period: historical volatility period must be >= 2"),
    (lambda: HV(16_777_217, 252), MAX_TEXT),
    (lambda: RV(0), "period must be greater than zero"),
    (lambda: RV(16_777_217), MAX_TEXT),
    (lambda: BV(0), "period must be greater than zero"),
    (lambda: BV(1), "invalid period: bipower variation period must be >= 2"),
    (lambda: BV(16_777_217), MAX_TEXT),
    (lambda: JI(0, 3.0), "invalid period: jump indicator needs period >= 2"),
    (lambda: JI(1, NAN), "invalid period: jump indicator needs period >= 2"),
    (lambda: JI(16_777_217, 3.0), MAX_TEXT),
    (lambda: JI(2, 0.0), "invalid parameter: jump indicator threshold must be finite and positive"),
    (lambda: JI(2, NAN), "invalid parameter: jump indicator threshold must be finite and positive"),
    (lambda: JI(2, -INF), "invalid parameter: jump indicator threshold must be finite and positive"),
    (lambda: G(-1.0, NAN, 0.1), "invalid parameter: GARCH(1,1) parameters must be finite"),
    (lambda: G(0.0, 0.1, 0.1), "invalid parameter: GARCH(1,1) omega must be > 0"),
    (lambda: G(1e-6, -0.1, 0.1), "invalid parameter: GARCH(1,1) alpha and beta must be >= 0"),
    (lambda: G(1e-6, 0.5, 0.5),
     "invalid parameter: GARCH(1,1) requires alpha + beta < 1 (covariance stationarity)"),
    (lambda: E(1.0), "invalid parameter: EWMA volatility lambda must be in the open interval (0, 1)"),
    (lambda: E(0.0), "invalid parameter: EWMA volatility lambda must be in the open interval (0, 1)"),
    (lambda: E(NAN), "invalid parameter: EWMA volatility lambda must be in the open interval (0, 1)"),
])
def test_constructor_errors(build, text):
    with pytest.raises(ValueError) as e:
        build()
    assert str(e.value) == text


def test_accepted_edges_and_surface():
    assert E(0.999999).lambda_ == 0.999999
    assert JI(2, 5e-324).threshold == 5e-324
    assert G().unconditional_variance == 9.999999999999991e-05
    assert G().params == (0.000002, 0.1, 0.88)
    assert repr(JI()) == "JumpIndicator(period=20, threshold=3)"
    assert repr(JI(4, 0.025)) == "JumpIndicator(period=4, threshold=0.025)"
    assert repr(HV()) == "HistoricalVolatility(period=20, trading_periods=252)"
    assert repr(RV()) == "RealizedVolatility(period=20)"
    assert repr(BV(3)) == "BipowerVariation(period=3)"
    assert HV(3, 7).periods == (3, 7)
    assert (HV(5).warmup_period(), RV(5).warmup_period(), BV(5).warmup_period(),
            JI(5).warmup_period(), G().warmup_period(), E().warmup_period()) == (6, 6, 6, 7, 2, 2)
    assert [c().name() for c in (HV, RV, BV, JI, G, E)] == [
        "HistoricalVolatility", "RealizedVolatility", "BipowerVariation", "JumpIndicator",
        "Garch11", "EwmaVolatility"]
    assert G().__class__.__repr__ is object.__repr__
