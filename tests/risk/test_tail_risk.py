"""Tail-risk ratios on a sorted window: ValueAtRisk, ConditionalValueAtRisk,
TailRatio and CommonSenseRatio."""
import inspect
import math
import random

import numpy as np
import pytest

import tavelo
from harness import assert_rows_equal, check_price_class

MAX_MESSAGE = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
CONF_MESSAGE = "invalid parameter: confidence must lie strictly between 0 and 1"
NAN = float("nan")
INF = float("inf")
CLASSES = [tavelo.ValueAtRisk, tavelo.ConditionalValueAtRisk, tavelo.TailRatio,
           tavelo.CommonSenseRatio]


def returns(n, seed):
    rng = random.Random(seed)
    return [rng.gauss(0.001, 0.02) for _ in range(n)]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_batch_equals_update_and_reset(cls):
    check_price_class(lambda: cls(8), methods=("batch", "batch_fast"))


@pytest.mark.parametrize("cls, message", [
    (tavelo.ValueAtRisk, "value-at-risk"),
    (tavelo.ConditionalValueAtRisk, "conditional value-at-risk"),
    (tavelo.TailRatio, "tail ratio"),
    (tavelo.CommonSenseRatio, "common sense ratio"),
])
def test_period_errors(cls, message):
    for p in (0, 1):
        with pytest.raises(ValueError) as e:
            cls(p)
        assert str(e.value) == f"invalid period: {message} needs period >= 2"
    with pytest.raises(ValueError) as e:
        cls(16_777_217)
    assert str(e.value) == MAX_MESSAGE
    assert cls(2).period == 2


@pytest.mark.parametrize("cls", [tavelo.ValueAtRisk, tavelo.ConditionalValueAtRisk])
@pytest.mark.parametrize("conf", [1.0, 0.0, -0.0, -0.5, INF, NAN])
def test_confidence_errors(cls, conf):
    with pytest.raises(ValueError) as e:
        cls(20, conf)
    assert str(e.value) == CONF_MESSAGE


def test_surface():
    v = tavelo.ValueAtRisk(20)
    assert repr(v) == "ValueAtRisk(period=20, confidence=0.95)" and v.confidence == 0.95
    assert repr(tavelo.ConditionalValueAtRisk(5, 0.000001)) == \
        "ConditionalValueAtRisk(period=5, confidence=0.000001)"
    assert repr(tavelo.ValueAtRisk(5, 0.999999)) == "ValueAtRisk(period=5, confidence=0.999999)"
    assert str(inspect.signature(tavelo.ValueAtRisk)) == "(period, confidence=0.95)"
    for cls in (tavelo.TailRatio, tavelo.CommonSenseRatio):
        assert repr(cls()) == f"{cls.__name__}(period=20)" and cls().warmup_period() == 20
        assert str(inspect.signature(cls)) == "(period=20)" and cls().name() == cls.__name__


def test_worked_values():
    xs = [-0.20, -0.10] + [0.01] * 18
    assert tavelo.ValueAtRisk(20).batch(xs)[-1] == 0.10499999999999993
    assert tavelo.ConditionalValueAtRisk(20).batch(xs)[-1] == 0.2
    assert tavelo.TailRatio(20).batch(xs)[-1] == 0.09523809523809525
    assert tavelo.CommonSenseRatio(20).batch(xs)[-1] == 0.05714285714285715


def test_warmup_and_gaps():
    v = tavelo.ValueAtRisk(5)
    got = [v.update(x) for x in (0.1, -0.1, NAN, 0.2, INF, -0.3)]
    assert got == [None] * 6 and not v.is_ready()
    assert v.update(0.05) is not None and v.is_ready()


@pytest.mark.parametrize("cls", [tavelo.ValueAtRisk, tavelo.ConditionalValueAtRisk])
def test_gains_only_is_zero(cls):
    assert list(cls(4).batch([0.0, 0.1, 0.3, 0.2, 0.0])[3:]) == [0.0, 0.0]


@pytest.mark.parametrize("c, tail, sense", [(0.5, 1.0, 0.0), (-0.5, -1.0, -0.0),
                                            (0.0, 0.0, 0.0)])
def test_constant_windows(c, tail, sense):
    t = tavelo.TailRatio(4).batch([c] * 4)[-1]
    s = tavelo.CommonSenseRatio(4).batch([c] * 4)[-1]
    assert t == tail and s == sense and math.copysign(1, s) == math.copysign(1, sense)


def var_ref(w, conf):
    s = sorted(w)
    f = (len(s) - 1) * (1.0 - conf)
    lo, hi = math.floor(f), math.ceil(f)
    q = s[lo] if lo == hi else (s[hi] - s[lo]) * (f - lo) + s[lo]
    return max(-q, 0.0)


def cvar_ref(w, conf):
    s = sorted(w)
    m = max(int(math.floor(len(s) * (1.0 - conf))), 1)
    return max(-sum(s[:m]) / m, 0.0)


def tail_ref(w):
    up, lo = np.quantile(w, 0.95), np.quantile(w, 0.05)
    return 0.0 if lo == 0 else up / abs(lo)


def sense_ref(w):
    gains = sum(max(x, 0.0) for x in w)
    losses = sum(max(-x, 0.0) for x in w)
    if losses <= 0:
        return 0.0
    t = tail_ref(w)
    return t * (gains / losses)


@pytest.mark.parametrize("make, ref, exact", [
    (lambda: tavelo.ValueAtRisk(25, 0.9), lambda w: var_ref(w, 0.9), True),
    (lambda: tavelo.ConditionalValueAtRisk(25, 0.9), lambda w: cvar_ref(w, 0.9), True),
    (lambda: tavelo.TailRatio(25), tail_ref, False),
    (lambda: tavelo.CommonSenseRatio(25), sense_ref, False),
])
def test_against_references(make, ref, exact):
    xs = returns(300, 31)
    got = make().batch(xs)
    for i in range(24, 300):
        want = ref(xs[i - 24:i + 1])
        if exact:
            assert got[i] == want
        else:
            assert got[i] == pytest.approx(want, rel=1e-9, abs=1e-15)


def test_cvar_tail_counts():
    xs = [float(-i) for i in range(100)]
    # period 100 at 0.95: k = 5, the mean of the five worst values.
    assert tavelo.ConditionalValueAtRisk(100).batch(xs)[-1] == (99 + 98 + 97 + 96 + 95) / 5
    # period 10 at 0.95: 0.5 rounds down to 0, taken as 1.
    assert tavelo.ConditionalValueAtRisk(10).batch(xs[:10])[-1] == 9.0


def test_common_sense_loss_free_stretch_then_loss():
    xs = returns(30, 2)
    stretch = [abs(x) for x in returns(40, 3)]
    c = tavelo.CommonSenseRatio(10)
    c.batch(xs)
    # Once the losses of xs have left the window, the answer is 0.0.
    assert list(c.batch(stretch))[9:] == [0.0] * 31
    tail = [-0.03, 0.01, -0.02]
    got = list(c.batch(tail))
    window = (stretch + tail)[-10:]
    want = list(tavelo.CommonSenseRatio(10).batch((stretch + tail)[-12:]))[-3:]
    assert_rows_equal(got, want, "after stretch")
    assert got[-1] == pytest.approx(sense_ref(window), rel=1e-12)


def test_common_sense_reset_during_stretch():
    c = tavelo.CommonSenseRatio(4)
    c.batch([0.1, 0.2, 0.3, 0.4, 0.5])
    c.reset()
    assert not c.is_ready()
    xs = [0.1, -0.2, 0.05, -0.01, 0.03, -0.04]
    assert_rows_equal(list(c.batch(xs)), list(tavelo.CommonSenseRatio(4).batch(xs)), "reset")
