"""Rolling moments: Variance, ZScore, CoefficientOfVariation, Skewness, Kurtosis
(running sums re-centred every window) and JARQUEBERA."""
import inspect
import math

import numpy as np
import pytest

import tavelo
from harness import PERIOD_ERRORS, bits, check_period_errors, check_price_class

NAN = float("nan")
MAX_MESSAGE = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"

CLASSES = [tavelo.Variance, tavelo.ZScore, tavelo.CoefficientOfVariation, tavelo.Skewness,
           tavelo.Kurtosis, tavelo.JARQUEBERA]
NAMES = {tavelo.JARQUEBERA: "JarqueBera"}


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_surface(cls):
    obj = cls()
    assert repr(obj) == f"{cls.__name__}(period=20)"
    assert repr(cls(7)) == f"{cls.__name__}(period=7)"
    assert obj.name() == NAMES.get(cls, cls.__name__)
    assert str(inspect.signature(cls)) == "(period=20)"
    assert obj.period == 20 and obj.warmup_period() == 20 and not obj.is_ready()


@pytest.mark.parametrize("cls", [tavelo.Variance, tavelo.ZScore, tavelo.CoefficientOfVariation])
def test_period_errors_plain(cls):
    check_period_errors(cls)
    assert cls(1).period == 1


@pytest.mark.parametrize("cls, low, message", [
    (tavelo.Skewness, 2, "invalid period: skewness needs period >= 3"),
    (tavelo.Kurtosis, 3, "invalid period: kurtosis needs period >= 4"),
    (tavelo.JARQUEBERA, 3, "invalid period: Jarque-Bera needs period >= 4"),
])
def test_period_errors_with_minimum(cls, low, message):
    for p in range(1, low + 1):
        with pytest.raises(ValueError) as e:
            cls(p)
        assert str(e.value) == message
    with pytest.raises(ValueError) as e:
        cls(0)
    # Zero: the class's own minimum, except Jarque-Bera which checks zero first.
    assert str(e.value) == (PERIOD_ERRORS[0][1] if cls is tavelo.JARQUEBERA else message)
    with pytest.raises(ValueError) as e:
        cls(16_777_217)
    assert str(e.value) == MAX_MESSAGE
    assert cls(low + 1).period == low + 1


A8 = [2, 4, 4, 4, 5, 5, 7, 9]


@pytest.mark.parametrize("cls, period, xs, want", [
    (tavelo.Variance, 8, A8, 4.0),
    (tavelo.ZScore, 8, A8, 2.0),
    (tavelo.CoefficientOfVariation, 8, A8, 0.4),
    (tavelo.Skewness, 8, A8, 0.65625),
    (tavelo.Kurtosis, 8, A8, -0.21875),
    (tavelo.JARQUEBERA, 8, A8, 0.5901692708333333),
    (tavelo.Variance, 4, [1, 2, 3, 4], 1.25),
    (tavelo.ZScore, 4, [1, 2, 3, 4], 1.3416407864998738),
    (tavelo.CoefficientOfVariation, 4, [1, 2, 3, 4], 0.447213595499958),
    (tavelo.Skewness, 4, [1, 2, 3, 4], 0.0),
    (tavelo.Kurtosis, 4, [1, 2, 3, 4], -1.36),
    (tavelo.JARQUEBERA, 4, [1, 2, 3, 4], 0.3082666666666667),
    (tavelo.Variance, 4, [1, 2, 3, 10], 12.5),
    (tavelo.Skewness, 4, [1, 2, 3, 10], 1.0182337649086284),
    (tavelo.Kurtosis, 4, [1, 2, 3, 10], -0.7696000000000001),
    (tavelo.JARQUEBERA, 4, [1, 2, 3, 10], 0.7899140266666667),
    (tavelo.ZScore, 4, [1, 2, 3, 4, 0], -1.52127765851133),
    (tavelo.CoefficientOfVariation, 2, [-1, 1], 0.0),
    (tavelo.CoefficientOfVariation, 4, [-1, -2, -3, -4], -0.447213595499958),
])
def test_hand_values(cls, period, xs, want):
    obj = cls(period)
    got = [obj.update(float(x)) for x in xs]
    assert got[:period - 1] == [None] * (period - 1)
    assert bits(got[-1]) == bits(want)
    assert obj.is_ready()


@pytest.mark.parametrize("cls", CLASSES)
def test_constant_windows(cls):
    # Zero variance answers 0.0 (kurtosis included, not -3).
    assert cls(20).batch([5.0] * 20)[-1] == 0.0
    # 0.1 repeated: the running sums give exactly 0.0, while Jarque-Bera's mean
    # misses 0.1 in the last bit and its tiny equal deviations give n / 3.
    want = 6.666666666666667 if cls is tavelo.JARQUEBERA else 0.0
    assert cls(20).batch([0.1] * 20)[-1] == want


@pytest.mark.parametrize("x, want", [(3.0, 0.0), (-3.0, -0.0), (0.0, 0.0)])
def test_period_one(x, want):
    assert bits(tavelo.CoefficientOfVariation(1).update(x)) == bits(want)
    assert tavelo.Variance(1).update(x) == 0.0 and tavelo.ZScore(1).update(x) == 0.0


@pytest.mark.parametrize("cls", CLASSES)
def test_nan_changes_nothing(cls):
    a, b = cls(4), cls(4)
    xs = [1.0, 2.0, 3.0, 4.0, 5.0, 7.5, 2.0]
    for x in xs[:4]:
        a.update(x)
        b.update(x)
    assert a.update(NAN) is None and a.update(float("-inf")) is None
    assert [a.update(x) for x in xs[4:]] == [b.update(x) for x in xs[4:]]


@pytest.mark.parametrize("cls", CLASSES, ids=lambda c: c.__name__)
def test_non_finite_inputs_do_not_move_the_recentring(walk, cls):
    # Gaps spread over many windows: were a rejected input counted, the exact
    # re-summations would fall on other inputs and the bits would differ.
    xs = [float(v) + 0.37 * i for i, v in enumerate(walk[:300])]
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


def test_variance_nan_example():
    v = tavelo.Variance(4)
    assert [v.update(x) for x in (1, 2, 3, 4, NAN, 5)] == [None] * 3 + [1.25, None, 1.25]


def test_no_stale_residue_after_a_window_of_zero_offsets():
    # At the 13th input the window holds 1.1 five times, all equal to the
    # reference, so the sums are exactly zero there; the leftovers of the values
    # that left do not reach the next answer: (1.0 - 1.08) / 0.04, exactly -2.
    xs = [1.2, 1.7, 0.5, 1.1, 0.2, 0.2, 2.7, 0.4, 1.1, 1.1, 1.1, 1.1, 1.1, 1.0]
    z = tavelo.ZScore(5)
    got = [z.update(x) for x in xs]
    assert got[12] == 0.0 and got[13] == -2.0


@pytest.mark.parametrize("cls", CLASSES[:5])
def test_overflowed_sums_recover_once_the_value_leaves(cls):
    # 1e200 overflows the squared offsets; two inputs after it has left the
    # window the sums are rebuilt, well before the next scheduled re-centring.
    period = 6
    xs = [1.7e308, 1.7e308] + [float(i % 5) for i in range(period + 2)]
    obj, ref = cls(period), cls(period)
    got = [obj.update(x) for x in xs]
    want = [ref.update(x) for x in xs[2:]]
    assert got[-1] == pytest.approx(want[-1], rel=1e-12, abs=1e-12)
    assert all(math.isfinite(v) for v in got[period + 1:])


@pytest.mark.parametrize("make", [
    lambda: tavelo.Variance(1), lambda: tavelo.Variance(20), lambda: tavelo.ZScore(3),
    lambda: tavelo.ZScore(20), lambda: tavelo.CoefficientOfVariation(9),
    lambda: tavelo.Skewness(3), lambda: tavelo.Skewness(20), lambda: tavelo.Kurtosis(4),
    lambda: tavelo.Kurtosis(20), lambda: tavelo.JARQUEBERA(4), lambda: tavelo.JARQUEBERA(20),
])
def test_batch_equals_update(make):
    # 400 inputs cross many re-centring points of each window.
    check_price_class(make, methods=("batch", "batch_fast"))


@pytest.mark.parametrize("data", [
    [1.0, 2.0],                                     # shorter than the period
    [float(i % 7) for i in range(60)] + [NAN] + [1.0] * 10,
    [1e101] + [float(i) for i in range(40)],        # magnitude above the fast limit
])
def test_skewness_batch_fast_matches_batch(data):
    a, b = tavelo.Skewness(5), tavelo.Skewness(5)
    assert [bits(v) for v in a.batch_fast(data)] == [bits(v) for v in b.batch(data)]
    # An object that already holds values takes the exact road too.
    a.update(3.0), b.update(3.0)
    assert [bits(v) for v in a.batch_fast(data)] == [bits(v) for v in b.batch(data)]


def population_moments(w):
    mean = w.mean(axis=1, keepdims=True)
    d = w - mean
    m2 = (d ** 2).mean(axis=1)
    m3 = (d ** 3).mean(axis=1)
    m4 = (d ** 4).mean(axis=1)
    return mean[:, 0], m2, m3, m4


@pytest.fixture(scope="module")
def walk():
    rng = np.random.default_rng(5)
    return rng.normal(size=4000).cumsum() + 1000.0


@pytest.mark.parametrize("period", [5, 20, 64])
def test_numpy_reference(walk, period):
    w = np.lib.stride_tricks.sliding_window_view(walk, period)
    mean, m2, m3, m4 = population_moments(w)
    skew = m3 / m2 ** 1.5
    kurt = m4 / m2 ** 2 - 3.0
    want = {
        tavelo.Variance: m2,
        tavelo.ZScore: (w[:, -1] - mean) / np.sqrt(m2),
        tavelo.CoefficientOfVariation: np.sqrt(m2) / mean,
        tavelo.Skewness: skew,
        tavelo.Kurtosis: kurt,
        tavelo.JARQUEBERA: period / 6.0 * (skew ** 2 + kurt ** 2 / 4.0),
    }
    for cls, ref in want.items():
        got = np.asarray(cls(period).batch(walk))
        assert np.all(np.isnan(got[:period - 1])), cls.__name__
        # Offsets from a level of 1000: a few digits go to the cancellation.
        np.testing.assert_allclose(got[period - 1:], ref, rtol=1e-7, atol=1e-7,
                                   err_msg=cls.__name__)


def moments_model(xs, period, kind):
    """Running offset sums re-centred on the window mean every `period` inputs,
    with each output formula in its exact grouping (finite ordinary data)."""
    win, out = [], []
    k, k_set, since = 0.0, False, 0
    s = [0.0, 0.0, 0.0, 0.0]
    n = float(period)

    def terms(d):
        return (d, d * d, (d * d) * d, (d * d) * (d * d))

    for x in xs:
        if len(win) == period:
            for j, t in enumerate(terms(win.pop(0) - k)):
                s[j] = s[j] - t
        win.append(x)
        if not k_set:
            k, k_set = x, True
        for j, t in enumerate(terms(x - k)):
            s[j] = s[j] + t
        since += 1
        if since >= period:
            total = 0.0
            for v in win:
                total += v
            k = total / len(win)
            s = [0.0, 0.0, 0.0, 0.0]
            for v in win:
                for j, t in enumerate(terms(v - k)):
                    s[j] += t
            since = 0
        if len(win) < period:
            out.append(None)
            continue
        m1, m2 = s[0] / n, s[1] / n
        m1sq = m1 * m1
        var = m2 - m1sq
        var = var if var > 0 else 0.0
        if kind == "var":
            out.append(var)
        elif kind == "z":
            out.append(0.0 if var == 0 else (x - (m1 + k)) / math.sqrt(var))
        elif kind == "cv":
            mean = k + m1
            out.append(0.0 if mean == 0 else math.sqrt(var) / mean)
        elif var == 0:
            out.append(0.0)
        elif kind == "skew":
            m3 = s[2] / n
            out.append(((m3 - (3 * m1) * m2) + ((m1 + m1) * m1) * m1) / (math.sqrt(var) * var))
        else:
            m3, m4 = s[2] / n, s[3] / n
            c4 = ((m1sq * -3.0) * m1sq) + ((m4 - m3 * (m1 * 4.0)) + m2 * (m1sq * 6.0))
            out.append(c4 / (var * var) - 3.0)
    return out


def jarque_bera_model(xs, period):
    out = []
    n = float(period)
    for i in range(len(xs)):
        if i < period - 1:
            out.append(None)
            continue
        w = xs[i - period + 1:i + 1]
        total = -0.0
        for v in w:
            total += v
        mean = total / n
        s2 = s3 = s4 = 0.0
        for v in w:
            d = v - mean
            d2 = d * d
            s2, s3, s4 = s2 + d2, s3 + d * d2, s4 + d2 * d2
        m2 = s2 / n
        if m2 == 0:
            out.append(0.0)
            continue
        k = (s4 / n) / (m2 * m2) - 3
        sk = (s3 / n) / (math.sqrt(m2) * m2)
        out.append(((k * k) * 0.25 + sk * sk) * (n / 6))
    return out


@pytest.mark.parametrize("cls, kind", [
    (tavelo.Variance, "var"), (tavelo.ZScore, "z"), (tavelo.CoefficientOfVariation, "cv"),
    (tavelo.Skewness, "skew"), (tavelo.Kurtosis, "kurt"), (tavelo.JARQUEBERA, None)])
@pytest.mark.parametrize("period", [4, 9, 20])
def test_bit_exact_arithmetic(walk, cls, kind, period):
    # A drift carries the window mean away from the reference between two
    # re-centrings, so the terms in the mean's offset carry weight.
    xs = [float(v) + 3.0 * i for i, v in enumerate(walk[:500])]
    want = jarque_bera_model(xs, period) if kind is None else moments_model(xs, period, kind)
    obj = cls(period)
    got = [obj.update(x) for x in xs]
    assert [None if v is None else bits(v) for v in got] == \
           [None if v is None else bits(v) for v in want]


@pytest.mark.parametrize("cls", [tavelo.Variance, tavelo.Skewness, tavelo.Kurtosis])
def test_overflow_recovers_on_the_input_at_which_the_huge_value_leaves(cls):
    # Between scheduled re-centrings: 1e200 leaves with the input 4.0.
    obj = cls(4)
    got = [obj.update(x) for x in [1e200, 1.0, 2.0, 4.0, 8.0]]
    assert got[-1] == cls(4).batch([1.0, 2.0, 4.0, 8.0])[-1]
