"""Log returns and the rolling min-max scaler: LogReturn, ROLLINGMINMAX."""
import inspect
import math

import numpy as np
import pytest

import tavelo
from harness import bits, check_price_class

NAN = float("nan")
INF = float("inf")
MAX_TEXT = ("invalid period: period exceeds the maximum supported window length "
            "(see MAX_PERIOD)")


@pytest.mark.parametrize("cls, default, name, warm", [
    (tavelo.LogReturn, 1, "LogReturn", 2),
    (tavelo.ROLLINGMINMAX, 20, "RollingMinMaxScaler", 20),
], ids=["LogReturn", "ROLLINGMINMAX"])
def test_surface(cls, default, name, warm):
    obj = cls()
    assert repr(obj) == f"{cls.__name__}(period={default})"
    assert repr(cls(period=7)) == f"{cls.__name__}(period=7)"
    assert str(inspect.signature(cls)) == f"(period={default})"
    assert obj.name() == name and obj.period == default
    assert obj.warmup_period() == warm and not obj.is_ready()


@pytest.mark.parametrize("cls, period, text", [
    (tavelo.LogReturn, 0, "period must be greater than zero"),
    (tavelo.LogReturn, 16_777_217, MAX_TEXT),
    (tavelo.ROLLINGMINMAX, 0, "period must be greater than zero"),
    (tavelo.ROLLINGMINMAX, 1, "invalid period: min-max scaler needs period >= 2"),
    (tavelo.ROLLINGMINMAX, 16_777_217, MAX_TEXT),
])
def test_period_errors(cls, period, text):
    with pytest.raises(ValueError) as e:
        cls(period)
    assert str(e.value) == text


@pytest.mark.parametrize("cls", [tavelo.LogReturn, tavelo.ROLLINGMINMAX])
def test_max_period_accepted_and_conversions(cls):
    obj = cls(16_777_216)
    assert obj.period == 16_777_216
    with pytest.raises(TypeError):
        cls(2.5)
    with pytest.raises(OverflowError):
        cls(-1)


def test_log_return_worked_values():
    r = tavelo.LogReturn()
    assert r.update(100.0) is None and not r.is_ready()
    assert bits(r.update(110.0)) == bits(math.log(110.0 / 100.0))
    assert r.is_ready()
    assert bits(r.update(99.0)) == bits(math.log(99.0 / 110.0))


def test_log_return_skips_prices_outside_its_domain():
    r = tavelo.LogReturn(2)
    xs = [100.0, 0.0, 105.0, -3.0, -0.0, NAN, INF, 120.0, 90.0]
    got = list(r.batch(xs))
    want = [NAN, NAN, NAN, NAN, NAN, NAN, NAN, math.log(120.0 / 100.0), math.log(90.0 / 105.0)]
    assert [bits(v) for v in got] == [bits(v) for v in want]
    assert r.is_ready()
    assert r.update(0.0) is None and r.is_ready()


@pytest.mark.parametrize("xs, want", [
    ([1.0, 5.0, 3.0, 9.0], 1.0),       # newest is the maximum
    ([1.0, 5.0, 3.0, -2.0], 0.0),      # newest is the minimum
    ([4.0, 4.0, 4.0, 4.0], 0.5),       # flat window
    ([0.0, 10.0, 2.0, 7.5], 0.75),
    ([-1.5e308, 1.5e308, 0.0, 1.5e308], 1.0),  # a range wider than a double
    ([-1.5e308, 1.5e308, 0.0, -1.5e308], 0.0),
])
def test_min_max_worked_values(xs, want):
    s = tavelo.ROLLINGMINMAX(4)
    got = [s.update(x) for x in xs]
    assert got[:3] == [None] * 3 and s.is_ready()
    assert bits(got[-1]) == bits(want)


def test_min_max_ready_and_reset():
    s = tavelo.ROLLINGMINMAX(2)
    assert s.update(1.0) is None and not s.is_ready()
    assert s.update(NAN) is None and not s.is_ready()
    assert s.update(3.0) == 1.0 and s.is_ready()
    assert s.update(-INF) is None and s.is_ready()
    assert s.update(2.0) == 0.0  # window 3, 2
    s.reset()
    assert not s.is_ready() and s.update(5.0) is None


@pytest.mark.parametrize("period", [1, 3, 17])
def test_log_return_numpy_reference(period):
    xs = np.exp(np.random.default_rng(period).normal(scale=0.01, size=500).cumsum()) * 100.0
    got = np.asarray(tavelo.LogReturn(period).batch(xs))
    assert np.all(np.isnan(got[:period]))
    np.testing.assert_allclose(got[period:], np.log(xs[period:] / xs[:-period]), rtol=1e-15)
    # ln of the quotient (not a difference of logarithms), to the bit
    want = [math.log(a / b) for a, b in zip(xs[period:], xs[:-period])]
    assert [bits(v) for v in got[period:]] == [bits(v) for v in want]


@pytest.mark.parametrize("period", [2, 5, 30])
def test_min_max_numpy_reference(period):
    xs = np.random.default_rng(period).normal(size=500).cumsum()
    xs[200:200 + period] = 1.25  # a flat window
    got = np.asarray(tavelo.ROLLINGMINMAX(period).batch(xs))
    assert np.all(np.isnan(got[:period - 1]))
    w = np.lib.stride_tricks.sliding_window_view(xs, period)
    lo, hi = w.min(axis=1), w.max(axis=1)
    with np.errstate(invalid="ignore", divide="ignore"):
        want = np.where(hi > lo, (xs[period - 1:] - lo) / (hi - lo), 0.5)
    assert [bits(v) for v in got[period - 1:]] == [bits(v) for v in want]


@pytest.mark.parametrize("make", [lambda: tavelo.LogReturn(), lambda: tavelo.LogReturn(4),
                                  lambda: tavelo.ROLLINGMINMAX(), lambda: tavelo.ROLLINGMINMAX(3)])
def test_batch_equals_update(make):
    check_price_class(make, methods=("batch", "batch_fast"))
    # negative and zero prices too, for the returns
    xs = [100.0, 0.0, 101.0, -5.0, 102.5, 99.0, 0.0, 98.0, 97.0, 103.0] * 5
    a, b = make(), make()
    assert [bits(v) for v in a.batch(xs)] == \
           [bits(NAN if v is None else v) for v in (b.update(x) for x in xs)]


@pytest.mark.parametrize("make", [lambda: tavelo.LogReturn(3), lambda: tavelo.ROLLINGMINMAX(3)])
def test_reset_equals_fresh(make):
    xs = [float(v) for v in np.random.default_rng(2).uniform(1, 2, size=40)]
    a = make()
    a.batch([5.0, 6.0, 7.0, 8.0, 9.0])
    a.reset()
    assert not a.is_ready()
    assert [bits(v) for v in a.batch(xs)] == [bits(v) for v in make().batch(xs)]
