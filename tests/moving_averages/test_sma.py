import inspect
import math

import numpy as np
import pytest

import tavelo
from harness import bits, check_batch_equals_update, check_period_errors, check_price_class


def test_hand_values_and_state():
    s = tavelo.SMA(3)
    answers, ready = [], []
    for x in (1.0, 2.0, 3.0, 4.0):
        answers.append(s.update(x))
        ready.append(s.is_ready())
    assert answers == [None, None, 2.0, 3.0]
    assert ready == [False, False, True, True]
    assert s.value == 3.0 and s.period == 3
    assert s.update(float("nan")) is None and s.update(float("inf")) is None
    assert s.update(5.0) == 4.0  # the non-finite inputs left no trace
    s.reset()
    assert not s.is_ready() and s.value is None and s.update(7.0) is None


def test_surface():
    s = tavelo.SMA(20)
    assert repr(s) == "SMA(period=20)" and s.name() == "SMA" and s.warmup_period() == 20
    assert tavelo.SMA.__text_signature__ == "(period)"
    assert str(inspect.signature(tavelo.SMA)) == "(period)"
    assert tavelo.SMA.update.__text_signature__ == "($self, value)"
    assert tavelo.SMA.update.__doc__ is None
    assert tavelo.SMA.batch.__text_signature__ == "($self, prices)"
    assert list(vars(tavelo.SMA)).index("update") < list(vars(tavelo.SMA)).index("batch")


def test_period_errors():
    check_period_errors(tavelo.SMA)
    assert tavelo.SMA(16_777_216).period == 16_777_216


def test_period_one_returns_inputs():
    s = tavelo.SMA(1)
    for x in (1.5, -2.0, 1e300, 0.0):
        assert s.update(x) == x


@pytest.mark.parametrize("period", [1, 2, 3, 7])
def test_batch_equals_update_across_resum_points(period):
    # 16 x period inputs trigger an exact re-sum; cover several of them.
    n = 16 * period * 3 + 5
    xs = [((i * 7919) % 1013) / 7.0 + (1e6 if i % 97 == 0 else 0.0) for i in range(n)]
    check_batch_equals_update(lambda: tavelo.SMA(period), [(x,) for x in xs],
                              lambda a, b: (xs[a:b],), splits=(0.0, 0.37, 1.0))


@pytest.mark.parametrize("period", [1, 4, 30])
def test_batch_equals_update_with_gaps(period):
    check_price_class(lambda: tavelo.SMA(period), methods=("batch", "batch_fast"))


def test_resum_repairs_cancellation():
    s = tavelo.SMA(2)
    xs = [1e16, 1.0, 1.0, 1.0] + [1.0] * 28
    out = [s.update(x) for x in xs]
    assert out[-1] == 1.0  # 32 inputs: the re-sum at 16 x 2 made the sum exact again


def test_numpy_reference():
    rng = np.random.default_rng(3)
    xs = rng.normal(size=5000).cumsum() + 100
    got = np.asarray(tavelo.SMA(20).batch(xs))
    c = np.concatenate([[0.0], np.cumsum(xs)])
    want = (c[20:] - c[:-20]) / 20
    assert np.all(np.isnan(got[:19]))
    np.testing.assert_allclose(got[19:], want, rtol=1e-12)


def test_batch_continues_from_state():
    s = tavelo.SMA(3)
    s.update(1.0)
    assert list(s.batch([2.0, 3.0]))[1] == 2.0
    assert len(s.batch([])) == 0 and s.update(4.0) == 3.0


@pytest.mark.parametrize("method", ["update", "batch"])
def test_all_zero_window_sums_to_exact_zero(method):
    xs = [0.1, 0.7, 0.2, 0.0, 0.0, 0.0]
    s = tavelo.SMA(3)
    out = [s.update(x) for x in xs] if method == "update" else list(s.batch(xs))
    assert bits(out[-1]) == bits(0.0)


@pytest.mark.parametrize("method", ["update", "batch"])
def test_overflow_does_not_outlive_its_input(method):
    xs = [1e308, 1e308, 1.0, 1.0, 1.0, 5.0]
    s = tavelo.SMA(2)
    out = [s.update(x) for x in xs] if method == "update" else list(s.batch(xs))
    assert math.isinf(out[1])
    assert out[3:] == [1.0, 1.0, 3.0]
