"""Entropy, autocorrelation and the Hurst exponent: SHANNONENT, SAMPLEENT,
HurstExponent, Autocorrelation."""
import inspect
import math

import numpy as np
import pytest

import tavelo
from harness import bits, check_price_class
from stats_more_models import finite_rolling, window_mean

NAN = float("nan")
INF = float("inf")
MAX_TEXT = ("invalid period: period exceeds the maximum supported window length "
            "(see MAX_PERIOD)")
ZERO_TEXT = "period must be greater than zero"


# ------------------------------------------------------------------ surface

@pytest.mark.parametrize("obj, text, sig, name", [
    (tavelo.SHANNONENT(), "SHANNONENT(period=20, bins=8)", "(period=20, bins=8)",
     "ShannonEntropy"),
    (tavelo.SAMPLEENT(), "SAMPLEENT(period=20, m=2, r_factor=0.2)",
     "(period=20, m=2, r_factor=0.2)", "SampleEntropy"),
    (tavelo.SAMPLEENT(5, 1, 1.0), "SAMPLEENT(period=5, m=1, r_factor=1)", None, "SampleEntropy"),
    (tavelo.SAMPLEENT(5, 1, 1e-4), "SAMPLEENT(period=5, m=1, r_factor=0.0001)", None,
     "SampleEntropy"),
    (tavelo.HurstExponent(), "HurstExponent(period=100, chunks=4)", "(period=100, chunks=4)",
     "HurstExponent"),
    (tavelo.Autocorrelation(), "Autocorrelation(period=20, lag=1)", "(period=20, lag=1)",
     "Autocorrelation"),
], ids=["shannon", "sample", "sample-whole", "sample-small", "hurst", "autocorr"])
def test_surface(obj, text, sig, name):
    assert repr(obj) == text
    assert obj.name() == name
    if sig:
        assert str(inspect.signature(type(obj))) == sig
    assert not obj.is_ready()
    assert obj.warmup_period() == int(text.split("period=")[1].split(",")[0])


def test_getters():
    s = tavelo.SHANNONENT(bins=5, period=9)
    assert s.params == (9, 5) and s.value is None
    e = tavelo.SAMPLEENT(7, 3, 0.5)
    assert e.params == (7, 3, 0.5) and e.value is None
    h = tavelo.HurstExponent(12, 3)
    assert (h.period, h.chunks) == (12, 3)
    a = tavelo.Autocorrelation(9, 4)
    assert (a.period, a.lag) == (9, 4)


@pytest.mark.parametrize("make, text", [
    (lambda: tavelo.SHANNONENT(0, 8), ZERO_TEXT),
    (lambda: tavelo.SHANNONENT(0, 1), ZERO_TEXT),  # period first
    (lambda: tavelo.SHANNONENT(5, 0), ZERO_TEXT),
    (lambda: tavelo.SHANNONENT(5, 1), "invalid period: Shannon entropy needs bins >= 2"),
    (lambda: tavelo.SHANNONENT(5, 16_777_217), MAX_TEXT),
    (lambda: tavelo.SHANNONENT(16_777_217, 8), MAX_TEXT),
    (lambda: tavelo.SAMPLEENT(0, 2, 0.2), ZERO_TEXT),
    (lambda: tavelo.SAMPLEENT(5, 0, 0.2), ZERO_TEXT),
    (lambda: tavelo.SAMPLEENT(3, 2, 0.2), "invalid period: sample entropy needs period >= m + 2"),
    (lambda: tavelo.SAMPLEENT(1, 1, 0.2), "invalid period: sample entropy needs period >= m + 2"),
    (lambda: tavelo.SAMPLEENT(5, 2**64 - 1, 0.2),
     "invalid period: sample entropy needs period >= m + 2"),  # m + 2 would wrap
    (lambda: tavelo.SAMPLEENT(5, 1, 0.0),
     "invalid parameter: sample entropy r_factor must be finite and positive"),
    (lambda: tavelo.SAMPLEENT(5, 1, -0.0),
     "invalid parameter: sample entropy r_factor must be finite and positive"),
    (lambda: tavelo.SAMPLEENT(5, 1, -1.0),
     "invalid parameter: sample entropy r_factor must be finite and positive"),
    (lambda: tavelo.SAMPLEENT(5, 1, NAN),
     "invalid parameter: sample entropy r_factor must be finite and positive"),
    (lambda: tavelo.SAMPLEENT(5, 1, INF),
     "invalid parameter: sample entropy r_factor must be finite and positive"),
    (lambda: tavelo.SAMPLEENT(3, 2, 0.0),  # the period check runs first
     "invalid period: sample entropy needs period >= m + 2"),
    (lambda: tavelo.SAMPLEENT(16_777_217, 2, 0.2), MAX_TEXT),
    (lambda: tavelo.HurstExponent(100, 1), "invalid period: Hurst chunks must be >= 2"),
    (lambda: tavelo.HurstExponent(0, 0), "invalid period: Hurst chunks must be >= 2"),
    (lambda: tavelo.HurstExponent(2**64 - 1, 16_777_217), MAX_TEXT),
    (lambda: tavelo.HurstExponent(7, 4), "invalid period: Hurst period must be >= 2 * chunks"),
    (lambda: tavelo.HurstExponent(0, 2), "invalid period: Hurst period must be >= 2 * chunks"),
    (lambda: tavelo.HurstExponent(16_777_217, 4), MAX_TEXT),
    (lambda: tavelo.Autocorrelation(20, 0), "invalid period: autocorrelation lag must be >= 1"),
    (lambda: tavelo.Autocorrelation(1), "invalid period: autocorrelation needs period > lag"),
    (lambda: tavelo.Autocorrelation(0), "invalid period: autocorrelation needs period > lag"),
    (lambda: tavelo.Autocorrelation(5, 5), "invalid period: autocorrelation needs period > lag"),
    (lambda: tavelo.Autocorrelation(16_777_217, 3), MAX_TEXT),
], ids=lambda v: None if callable(v) else "")
def test_constructor_errors(make, text):
    with pytest.raises(ValueError) as e:
        make()
    assert str(e.value) == text


@pytest.mark.parametrize("make", [
    lambda: tavelo.SHANNONENT(16_777_216, 16_777_216),
    lambda: tavelo.SAMPLEENT(3, 1, 5e-324),  # the smallest setting; a subnormal passes
    lambda: tavelo.HurstExponent(8, 4),
    lambda: tavelo.Autocorrelation(2, 1),
])
def test_accepted_edges(make):
    make()


def test_conversion_failures_keep_the_interpreters_exception():
    with pytest.raises(TypeError):
        tavelo.SHANNONENT(2.5)
    with pytest.raises(OverflowError):
        tavelo.Autocorrelation(-1)
    with pytest.raises(TypeError):
        tavelo.SAMPLEENT(10, 2, "0.2")


# ------------------------------------------------------------------ worked values

@pytest.mark.parametrize("make, xs, want", [
    (lambda: tavelo.SHANNONENT(4, 8), [3.5] * 4, 0.0),
    (lambda: tavelo.SHANNONENT(2, 2), [0.0, 1.0], 1.0),
    (lambda: tavelo.SHANNONENT(8, 8), [float(i) for i in range(8)], 3.0),
    (lambda: tavelo.SHANNONENT(4, 2), [0.0, 0.0, 0.0, 1.0], 0.8112781244591328),
    (lambda: tavelo.SAMPLEENT(5, 2, 0.2), [7.0] * 5, 0.0),
    (lambda: tavelo.SAMPLEENT(5, 1, 0.01), [0.0, 10.0, 20.0, 30.0, 45.0], 0.0),  # no pair
    (lambda: tavelo.SAMPLEENT(6, 1, 0.1), [0.0, 5.0, 0.0, 9.0, 0.0, 20.0], math.log(3)),
    # r = 1.0 exactly: distances of 1 match
    (lambda: tavelo.SAMPLEENT(5, 1, 1.25), [0.0, 0.0, 0.0, 1.0, 2.0], -math.log(4 / 6)),
    (lambda: tavelo.SAMPLEENT(5, 1, math.nextafter(1.25, 0)), [0.0, 0.0, 0.0, 1.0, 2.0],
     math.log(3)),
    (lambda: tavelo.SAMPLEENT(3, 1, 3.0), [0.0, 1.0, 0.0], -0.0),  # -ln(1)
    (lambda: tavelo.HurstExponent(8, 4), [2.5] * 8, 0.5),
    (lambda: tavelo.HurstExponent(8, 4), [5.0, 5.0, 1.0, 1.0, 1.0, 1.0, 5.0, 5.0], 1.0),
    (lambda: tavelo.HurstExponent(8, 4), [2.0, 4.0] * 4, 0.0),
    (lambda: tavelo.Autocorrelation(5, 1), [4.0] * 5, 0.0),
    # lag = period - 1: one product, (newest - mean)(oldest - mean) / den
    (lambda: tavelo.Autocorrelation(4, 3), [1.0, 2.0, 3.0, 6.0], (3.0 * -2.0) / 14.0),
    (lambda: tavelo.Autocorrelation(3, 1), [1.0, 2.0, 3.0], (0.0 * -1.0 + 1.0 * 0.0) / 2.0),
])
def test_worked_values(make, xs, want):
    obj = make()
    got = [obj.update(x) for x in xs]
    assert got[:-1] == [None] * (len(xs) - 1) and obj.is_ready()
    assert bits(got[-1]) == bits(want), (got[-1], want)


def test_shannon_bins_split_at_the_width():
    # lo 0, hi 4, bins 4: width 1; 4 (the maximum) joins 3 in the last bin.
    s = tavelo.SHANNONENT(5, 4)
    assert s.batch([0.0, 1.0, 2.0, 3.0, 4.0])[-1] == pytest.approx(
        -(3 * 0.2 * math.log2(0.2) + 0.4 * math.log2(0.4)))


def test_shannon_range_wider_than_a_double():
    # hi - lo overflows: the values still spread over the bins.
    s = tavelo.SHANNONENT(2, 2)
    assert s.batch([-1.5e308, 1.5e308])[-1] == 1.0


def test_value_getter_keeps_the_last_result():
    for obj in (tavelo.SHANNONENT(3, 2), tavelo.SAMPLEENT(3, 1, 3.0)):
        obj.batch([0.0, 1.0, 0.0])
        last = obj.value
        assert last is not None and obj.is_ready()
        assert obj.update(NAN) is None and obj.update(-INF) is None
        assert bits(obj.value) == bits(last) and obj.is_ready()
        obj.reset()
        assert obj.value is None and not obj.is_ready()


# Small settings of each class, for the behaviour shared by all four.
SMALL = [lambda: tavelo.SHANNONENT(6, 3), lambda: tavelo.SAMPLEENT(6, 2, 0.5),
         lambda: tavelo.HurstExponent(8, 3), lambda: tavelo.Autocorrelation(6, 2)]
SMALL_IDS = ["shannon", "sample", "hurst", "autocorr"]


@pytest.mark.parametrize("make", SMALL, ids=SMALL_IDS)
def test_non_finite_inputs_are_skipped(make):
    xs = [float(v) for v in np.random.default_rng(4).normal(size=40).cumsum()]
    gappy = []
    for i, x in enumerate(xs):
        gappy.append(x)
        if i % 5 == 2:
            gappy.append((NAN, INF, -INF)[i % 3])
    a, b = make(), make()
    got = [a.update(x) for x in gappy]
    want = [b.update(x) for x in xs]
    assert [None if v is None else bits(v) for v, x in zip(got, gappy) if math.isfinite(x)] == \
           [None if v is None else bits(v) for v in want]
    assert all(v is None for v, x in zip(got, gappy) if not math.isfinite(x))


@pytest.mark.parametrize("make", [
    lambda: tavelo.SHANNONENT(), lambda: tavelo.SHANNONENT(5, 3),
    lambda: tavelo.SAMPLEENT(), lambda: tavelo.SAMPLEENT(7, 1, 0.9),
    lambda: tavelo.HurstExponent(), lambda: tavelo.HurstExponent(9, 4),
    lambda: tavelo.Autocorrelation(), lambda: tavelo.Autocorrelation(7, 6)])
def test_batch_equals_update(make):
    check_price_class(make, methods=("batch", "batch_fast"))


# ------------------------------------------------------------------ formula models

def shannon_model(win, bins):
    lo, hi = min(win), max(win)
    if hi <= lo:
        return 0.0
    width = (hi - lo) / float(bins)
    counts = [0] * bins
    for x in win:
        q = (x - lo) / width
        k = bins - 1 if q >= bins else (int(q) if q > 0 else 0)
        counts[min(k, bins - 1)] += 1
    h = 0.0
    for c in counts:
        if c:
            p = c / float(len(win))
            h = h - math.log2(p) * p
    return h


def sample_entropy_model(s, m, r_factor):
    n = float(len(s))
    mean = window_mean(s)
    ss = 0.0
    for v in s:
        ss += (v - mean) ** 2
    var = max(ss / n, 0.0)
    if var == 0:
        return 0.0
    r = math.sqrt(var) * r_factor
    starts = len(s) - m
    a = b = 0
    for j in range(starts):
        for l in range(j + 1, starts):
            if all(abs(s[j + i] - s[l + i]) <= r for i in range(m)):
                b += 1
                if abs(s[j + m] - s[l + m]) <= r:
                    a += 1
    if b == 0:
        return 0.0
    if a == 0:
        return math.log(b)
    return -math.log(a / b)


def hurst_model(s, chunks):
    p = len(s)
    sx = sy = sxy = sxx = 0.0
    pts = 0
    for k in range(1, chunks + 1):
        w = p // k
        total, count = 0.0, 0
        for j in range(k):
            sub = s[j * w:j * w + w]
            mean = window_mean(sub)
            y = d2 = 0.0
            ymax, ymin = -INF, INF
            for v in sub:
                d = v - mean
                y = y + d
                ymax, ymin = max(ymax, y), min(ymin, y)
                d2 += d * d
            rng, var = ymax - ymin, d2 / w
            if rng != 0 and var != 0:
                total += rng / math.sqrt(var)
                count += 1
        if count:
            x, yv = math.log(w), math.log(total / count)
            sx, sy, sxy, sxx = sx + x, sy + yv, sxy + x * yv, sxx + x * x
            pts += 1
    if pts < 2:
        return 0.5
    slope = (pts * sxy - sx * sy) / (pts * sxx - sx * sx)
    return min(1.0, max(0.0, slope))


def autocorr_model(x, lag):
    p = len(x)
    mean = window_mean(x)
    den = 0.0
    for v in x:
        den += (v - mean) * (v - mean)
    num = 0.0
    for i in range(p - lag):
        num += (x[i + lag] - mean) * (x[i] - mean)
    return 0.0 if den == 0 else num / den


@pytest.mark.parametrize("make, model, period", [
    (lambda: tavelo.SHANNONENT(20, 8), lambda w: shannon_model(w, 8), 20),
    (lambda: tavelo.SHANNONENT(7, 3), lambda w: shannon_model(w, 3), 7),
    (lambda: tavelo.SHANNONENT(9, 40), lambda w: shannon_model(w, 40), 9),
    (lambda: tavelo.SAMPLEENT(20, 2, 0.2), lambda w: sample_entropy_model(w, 2, 0.2), 20),
    (lambda: tavelo.SAMPLEENT(15, 3, 0.6), lambda w: sample_entropy_model(w, 3, 0.6), 15),
    (lambda: tavelo.HurstExponent(100, 4), lambda w: hurst_model(w, 4), 100),
    (lambda: tavelo.HurstExponent(9, 4), lambda w: hurst_model(w, 4), 9),
    (lambda: tavelo.HurstExponent(30, 7), lambda w: hurst_model(w, 7), 30),
    (lambda: tavelo.Autocorrelation(20, 1), lambda w: autocorr_model(w, 1), 20),
    (lambda: tavelo.Autocorrelation(12, 11), lambda w: autocorr_model(w, 11), 12),
], ids=["shannon-20-8", "shannon-7-3", "shannon-9-40", "sample-20-2", "sample-15-3",
        "hurst-100-4", "hurst-9-4", "hurst-30-7", "autocorr-20-1", "autocorr-12-11"])
@pytest.mark.parametrize("kind", ["walk", "levels"])
def test_bit_exact_against_formula_model(make, model, period, kind):
    rng = np.random.default_rng(period)
    if kind == "walk":
        xs = [float(v) for v in rng.normal(size=260).cumsum() + 50.0]
    else:  # few distinct values: ties, flat windows, exact template matches
        xs = [float(v) for v in rng.integers(0, 4, size=260)]
        xs[100:100 + period + 3] = [2.0] * (period + 3)
    xs[60], xs[61], xs[150] = NAN, INF, -INF
    got = make().batch(xs)
    want = finite_rolling(model, xs, period)
    assert [bits(v) for v in got] == [bits(NAN if v is None else v) for v in want]


# ------------------------------------------------------------------ NumPy references

def windows(xs, period):
    return np.lib.stride_tricks.sliding_window_view(np.asarray(xs), period)


def test_shannon_numpy_reference():
    xs = np.random.default_rng(8).normal(size=600)
    got = np.asarray(tavelo.SHANNONENT(30, 6).batch(xs))[29:]
    want = []
    for w in windows(xs, 30):
        counts, _ = np.histogram(w, bins=6, range=(w.min(), w.max()))
        p = counts[counts > 0] / 30.0
        want.append(-(p * np.log2(p)).sum())
    np.testing.assert_allclose(got, want, rtol=1e-12)


def test_sample_entropy_numpy_reference():
    xs = np.random.default_rng(9).normal(size=200).cumsum()
    period, m, rf = 25, 2, 0.3
    got = np.asarray(tavelo.SAMPLEENT(period, m, rf).batch(xs))[period - 1:]
    want = []
    for w in windows(xs, period):
        r = w.std() * rf
        starts = period - m
        tm = np.stack([w[i:i + starts] for i in range(m + 1)], axis=1)  # templates of m + 1
        dist_m = np.abs(tm[:, None, :m] - tm[None, :, :m]).max(axis=2)
        dist_m1 = np.abs(tm[:, None, :] - tm[None, :, :]).max(axis=2)
        upper = np.triu(np.ones((starts, starts), dtype=bool), 1)
        b = int((upper & (dist_m <= r)).sum())
        a = int((upper & (dist_m1 <= r)).sum())
        want.append(0.0 if b == 0 else (math.log(b) if a == 0 else -math.log(a / b)))
    np.testing.assert_allclose(got, want, rtol=1e-12, atol=1e-15)


def test_hurst_numpy_reference():
    xs = np.random.default_rng(10).normal(size=500).cumsum()
    period, chunks = 64, 4
    got = np.asarray(tavelo.HurstExponent(period, chunks).batch(xs))[period - 1:]
    want = []
    for w in windows(xs, period):
        pts = []
        for k in range(1, chunks + 1):
            size = period // k
            subs = w[:k * size].reshape(k, size)
            dev = subs - subs.mean(axis=1, keepdims=True)
            y = dev.cumsum(axis=1)
            rs = (y.max(axis=1) - y.min(axis=1)) / dev.std(axis=1)
            pts.append((math.log(size), math.log(rs.mean())))
        x, yv = np.array(pts).T
        want.append(min(1.0, max(0.0, np.polyfit(x, yv, 1)[0])))
    np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-12)


@pytest.mark.parametrize("lag", [1, 3, 9])
def test_autocorrelation_numpy_reference(lag):
    xs = np.random.default_rng(11).normal(size=400).cumsum()
    period = 10
    got = np.asarray(tavelo.Autocorrelation(period, lag).batch(xs))[period - 1:]
    d = windows(xs, period) - windows(xs, period).mean(axis=1, keepdims=True)
    want = (d[:, lag:] * d[:, :-lag]).sum(axis=1) / (d * d).sum(axis=1)
    np.testing.assert_allclose(got, want, rtol=1e-10, atol=1e-12)


@pytest.mark.parametrize("make", SMALL, ids=SMALL_IDS)
def test_reset_equals_fresh(make):
    xs = [float(v) for v in np.random.default_rng(12).normal(size=50).cumsum()]
    a = make()
    a.batch([1.0, 9.0, -3.0, 4.0, 4.0, 7.0])
    a.reset()
    assert not a.is_ready()
    assert [bits(v) for v in a.batch(xs)] == [bits(v) for v in make().batch(xs)]
