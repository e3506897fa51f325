"""Rolling least squares: LinearRegression, TSF, LINEARREG_INTERCEPT,
LinRegSlope, LinRegAngle."""
import inspect
import math

import numpy as np
import pytest

import tavelo
from harness import bits, check_batch_equals_update, check_price_class, hard_series

NAN = float("nan")

# (class, name(), message for a period below 2)
CLASSES = [
    (tavelo.LinearRegression, "LinearRegression", "linear regression needs period >= 2"),
    (tavelo.TSF, "TSF", "time series forecast needs period >= 2"),
    (tavelo.LINEARREG_INTERCEPT, "LINEARREG_INTERCEPT",
     "linear regression intercept needs period >= 2"),
    (tavelo.LinRegSlope, "LinRegSlope", "linear regression slope needs period >= 2"),
    (tavelo.LinRegAngle, "LinRegAngle", "linear regression slope needs period >= 2"),
]
IDS = [row[1] for row in CLASSES]


@pytest.mark.parametrize("cls, name, message", CLASSES, ids=IDS)
def test_surface(cls, name, message):
    obj = cls()
    assert repr(obj) == f"{cls.__name__}(period=14)" and repr(cls(2)) == f"{cls.__name__}(period=2)"
    assert obj.name() == name
    assert str(inspect.signature(cls)) == "(period=14)"
    assert obj.period == 14 and obj.warmup_period() == 14 and not obj.is_ready()


@pytest.mark.parametrize("cls, name, message", CLASSES, ids=IDS)
def test_period_errors(cls, name, message):
    for p in (0, 1):  # zero is not PeriodZero here
        with pytest.raises(ValueError) as e:
            cls(p)
        assert str(e.value) == "invalid period: " + message
    with pytest.raises(ValueError) as e:
        cls(16_777_217)
    assert str(e.value) == ("invalid period: period exceeds the maximum supported window "
                            "length (see MAX_PERIOD)")
    with pytest.raises(TypeError):
        cls(2.5)
    assert cls(2).period == 2


@pytest.mark.parametrize("cls, xs, want", [
    (tavelo.LinearRegression, [1, 2, 4], 3.8333333333333335),
    (tavelo.TSF, [1, 2, 4], 5.333333333333334),
    (tavelo.LINEARREG_INTERCEPT, [1, 2, 4], 0.8333333333333335),
    (tavelo.LinRegSlope, [1, 2, 4], 1.5),
    (tavelo.LinRegAngle, [1, 2, 4], 56.309932474020215),
    (tavelo.LinRegSlope, [3, 1], -2.0),
    (tavelo.LINEARREG_INTERCEPT, [3, 1], 3.0),
    (tavelo.LinearRegression, [3, 1], 1.0),
    (tavelo.TSF, [3, 1], -1.0),
    (tavelo.LinRegAngle, [3, 1], -63.43494882292201),
])
def test_hand_values(cls, xs, want):
    obj = cls(len(xs))
    got = [obj.update(float(x)) for x in xs]
    assert got[:-1] == [None] * (len(xs) - 1)
    assert bits(got[-1]) == bits(want) and obj.is_ready()


def test_running_sums_then_exact_recomputation():
    s = tavelo.LinRegSlope(3)
    got = [s.update(x) for x in (1, 2, 4, 7, 11, 16)]
    # The fourth and fifth come from the running sums, the sixth re-centres.
    assert got[3:] == [2.4999999999999996, 3.5000000000000013, 4.5]


@pytest.mark.parametrize("cls, want", [
    (tavelo.LinRegSlope, 0.0), (tavelo.LinRegAngle, 0.0), (tavelo.LinearRegression, 5.0),
    (tavelo.TSF, 5.0), (tavelo.LINEARREG_INTERCEPT, 5.0)])
def test_equal_values(cls, want):
    assert list(cls(4).batch([5.0] * 11))[3:] == [want] * 8


def test_batch_skips_non_finite():
    got = list(tavelo.LinearRegression(3).batch([1, 2, 4, NAN, 7]))
    assert [bits(v) for v in got] == [bits(v) for v in
                                      [NAN, NAN, 3.8333333333333335, NAN, 6.833333333333333]]


@pytest.mark.parametrize("cls", [row[0] for row in CLASSES], ids=IDS)
def test_non_finite_inputs_do_not_move_the_recentring(cls):
    # Gaps spread over many windows: were a rejected input counted, the exact
    # re-summations would fall on other inputs and the bits would differ.
    xs = [250.0 + math.sin(i * 0.7) * 9.0 + 0.31 * i for i in range(300)]
    gappy = []
    for i, x in enumerate(xs):
        gappy.append(x)
        if i % 7 == 3:
            gappy.append((NAN, float("inf"), float("-inf"))[i % 3])
    a, b = cls(5), cls(5)
    got = [a.update(x) for x in gappy]
    want = [b.update(x) for x in xs]
    assert [None if v is None else bits(v) for v, x in zip(got, gappy) if math.isfinite(x)] == \
           [None if v is None else bits(v) for v in want]
    assert all(v is None for v, x in zip(got, gappy) if not math.isfinite(x))


@pytest.mark.parametrize("cls, name, message", CLASSES, ids=IDS)
def test_reset_takes_a_new_reference(cls, name, message):
    xs = [1e6 + i * i for i in range(9)]
    a = cls(3)
    a.batch([-5.0, 8.0, 1e9, 3.0])
    a.reset()
    assert not a.is_ready()
    assert [bits(v) for v in a.batch(xs)] == [bits(v) for v in cls(3).batch(xs)]


def test_overflowed_sums_recover_once_the_value_leaves():
    s = tavelo.LinRegSlope(5)
    got = [s.update(x) for x in [1e200, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0]]
    assert got[-1] == 1.0  # the window 2..6, well before the next re-centring


@pytest.mark.parametrize("cls", [row[0] for row in CLASSES], ids=IDS)
@pytest.mark.parametrize("period", [2, 3, 14, 50])
def test_batch_equals_update(cls, period):
    check_price_class(lambda: cls(period), methods=("batch", "batch_fast"))


@pytest.mark.parametrize("cls", [row[0] for row in CLASSES], ids=IDS)
@pytest.mark.parametrize("period", [2, 5, 14])
def test_batch_equals_update_through_special_cases(cls, period):
    # Window wraps, every re-centring, equal runs filling the window, signed
    # zeros, overflowed sums recovering, non-finite runs; batches cut anywhere.
    xs = hard_series(lap=period)
    check_batch_equals_update(lambda: cls(period), [(v,) for v in xs],
                              lambda a, b: (xs[a:b],),
                              splits=(0.1, 0.37, 0.5, 0.81))


@pytest.mark.parametrize("period", [2, 14, 40])
def test_numpy_reference(period):
    rng = np.random.default_rng(17)
    xs = rng.normal(size=2000).cumsum() + 500.0
    w = np.lib.stride_tricks.sliding_window_view(xs, period)
    pos = np.arange(period, dtype=float)
    slope, intercept = np.polynomial.polynomial.polyfit(pos, w.T, 1)[::-1]
    want = {
        tavelo.LinRegSlope: slope,
        tavelo.LINEARREG_INTERCEPT: intercept,
        tavelo.LinearRegression: intercept + slope * (period - 1),
        tavelo.TSF: intercept + slope * period,
        tavelo.LinRegAngle: np.degrees(np.arctan(slope)),
    }
    for cls, ref in want.items():
        got = np.asarray(cls(period).batch(xs))
        assert np.all(np.isnan(got[:period - 1])), cls.__name__
        np.testing.assert_allclose(got[period - 1:], ref, rtol=1e-8, atol=1e-8,
                                   err_msg=cls.__name__)


def linreg_model(xs, period):
    """Offset sums with the position-weighted sum, re-summed on the window mean
    every `period` inputs; (slope, offset, reference) per input."""
    win, out = [], []
    k, k_set, since, s1, s2, sid = 0.0, False, 0, 0.0, 0.0, 0.0
    n = float(period)
    t = (n - 1) * n
    sum_x = t * 0.5
    den = ((((n + n) - 1) * t) / 6) * n - sum_x * sum_x
    for x in xs:
        if len(win) == period:
            d_old = win.pop(0) - k
            sid = d_old + (sid - s1)
            s1, s2 = s1 - d_old, s2 - d_old * d_old
        i = len(win)
        win.append(x)
        if not k_set:
            k, k_set = x, True
        d = x - k
        s1, s2 = s1 + d, s2 + d * d
        sid = sid + i * d
        since += 1
        if since == period:
            total = 0.0
            for v in win:
                total += v
            k = total / len(win)
            s1 = s2 = sid = 0.0
            for h, v in enumerate(win):
                diff = v - k
                s1 += diff
                sid += h * diff
                s2 += diff * diff
            since = 0
        if len(win) < period:
            out.append(None)
            continue
        m = (n * sid - sum_x * s1) / den
        out.append((m, (s1 - sum_x * m) / n, k))
    return out


@pytest.mark.parametrize("period", [2, 5, 14])
def test_bit_exact_arithmetic(period):
    rng = np.random.default_rng(23)
    xs = [float(v) for v in rng.normal(size=400).cumsum() + 250.0]
    lines = linreg_model(xs, period)
    forms = {
        tavelo.LinRegSlope: lambda m, b, k: m,
        tavelo.LINEARREG_INTERCEPT: lambda m, b, k: k + b,
        tavelo.LinearRegression: lambda m, b, k: (period - 1.0) * m + (k + b),
        tavelo.TSF: lambda m, b, k: m * period + (k + b),
        tavelo.LinRegAngle: lambda m, b, k: math.atan(m) * 57.29577951308232,
    }
    for cls, form in forms.items():
        got = cls(period).batch(xs)
        want = [math.nan if line is None else form(*line) for line in lines]
        assert [bits(v) for v in got] == [bits(v) for v in want], cls.__name__
