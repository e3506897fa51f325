"""Momentum and efficiency oscillators over one price series.

RSX, LaguerreRSI, DynamicMomentumIndex, TSI, TII, POLARIZED_FRACTAL_EFFICIENCY,
VerticalHorizontalFilter, DisparityIndex, TREND_STRENGTH_INDEX.
"""
import math

import numpy as np
import pytest

import tavelo
from harness import (bits, check_batch_equals_update, check_period_errors,
                     check_reset_equals_fresh, price_series)

MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
ZERO_TEXT = "period must be greater than zero"
BIG = 16_777_217

CASES = [
    lambda: tavelo.RSX(),
    lambda: tavelo.RSX(1),
    lambda: tavelo.LaguerreRSI(),
    lambda: tavelo.LaguerreRSI(0.0),
    lambda: tavelo.LaguerreRSI(1.0),
    lambda: tavelo.DynamicMomentumIndex(),
    lambda: tavelo.DynamicMomentumIndex(1),
    lambda: tavelo.DynamicMomentumIndex(400),
    lambda: tavelo.TSI(),
    lambda: tavelo.TSI(1, 1),
    lambda: tavelo.TSI(4, 9),
    lambda: tavelo.TII(),
    lambda: tavelo.TII(2, 1),
    lambda: tavelo.TII(5, 3),
    lambda: tavelo.POLARIZED_FRACTAL_EFFICIENCY(),
    lambda: tavelo.POLARIZED_FRACTAL_EFFICIENCY(1, 1),
    lambda: tavelo.VerticalHorizontalFilter(),
    lambda: tavelo.VerticalHorizontalFilter(1),
    lambda: tavelo.DisparityIndex(),
    lambda: tavelo.DisparityIndex(1),
    lambda: tavelo.TREND_STRENGTH_INDEX(),
    lambda: tavelo.TREND_STRENGTH_INDEX(2),
]


@pytest.mark.parametrize("make", CASES)
def test_batch_equals_update_and_reset(make):
    xs = price_series(500, seed=5)
    for m in ("batch", "batch_fast"):
        check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), method=m,
                                  splits=(0.0, 0.05, 0.5, 1.0))
    check_reset_equals_fresh(make, [(x,) for x in xs])


WARMUPS = [
    (lambda: tavelo.RSX(), 15),
    (lambda: tavelo.RSX(1), 2),
    (lambda: tavelo.LaguerreRSI(), 1),
    (lambda: tavelo.DynamicMomentumIndex(), 31),
    (lambda: tavelo.DynamicMomentumIndex(1000), 31),
    (lambda: tavelo.TSI(), 38),
    (lambda: tavelo.TSI(1, 1), 2),
    (lambda: tavelo.TII(), 89),
    (lambda: tavelo.TII(2, 1), 2),
    (lambda: tavelo.POLARIZED_FRACTAL_EFFICIENCY(), 15),
    (lambda: tavelo.VerticalHorizontalFilter(), 29),
    (lambda: tavelo.DisparityIndex(), 14),
    (lambda: tavelo.TREND_STRENGTH_INDEX(), 20),
]


@pytest.mark.parametrize("make,warmup", WARMUPS)
def test_warmup_and_readiness(make, warmup):
    obj = make()
    assert obj.warmup_period() == warmup
    xs = price_series(warmup + 5, seed=2, with_gaps=False)
    for i, x in enumerate(xs, start=1):
        assert not obj.is_ready()
        assert obj.update(float("nan")) is None and obj.update(float("-inf")) is None
        v = obj.update(x)
        if i < warmup:
            assert v is None, i
        else:
            assert v is not None and obj.is_ready(), i
            break


SURFACE = [
    (lambda: tavelo.RSX(), "RSX(length=14)", "RSX", {"length": 14}),
    (lambda: tavelo.RSX(period=3), "RSX(length=3)", "RSX", {"length": 3}),
    (lambda: tavelo.LaguerreRSI(), "LaguerreRSI(gamma=0.5)", "LaguerreRSI", {"gamma": 0.5}),
    (lambda: tavelo.LaguerreRSI(1), "LaguerreRSI(gamma=1)", "LaguerreRSI", {"gamma": 1.0}),
    (lambda: tavelo.LaguerreRSI(0.85), "LaguerreRSI(gamma=0.85)", "LaguerreRSI", {"gamma": 0.85}),
    (lambda: tavelo.DynamicMomentumIndex(), "DynamicMomentumIndex(period=14)",
     "DynamicMomentumIndex", {"period": 14}),
    (lambda: tavelo.TSI(), "TSI(long=25, short=13)", "TSI", {"periods": (25, 13), "value": None}),
    (lambda: tavelo.TSI(short=3, long=2), "TSI(long=2, short=3)", "TSI", {"periods": (2, 3)}),
    (lambda: tavelo.TII(), "TII(sma_period=60, dev_period=30)", "TII",
     {"periods": (60, 30), "value": None}),
    (lambda: tavelo.POLARIZED_FRACTAL_EFFICIENCY(), None, "PolarizedFractalEfficiency",
     {"period": 10, "smoothing": 5}),
    (lambda: tavelo.VerticalHorizontalFilter(), "VerticalHorizontalFilter(period=28)",
     "VerticalHorizontalFilter", {"period": 28}),
    (lambda: tavelo.DisparityIndex(), "DisparityIndex(period=14)", "DisparityIndex", {"period": 14}),
    (lambda: tavelo.TREND_STRENGTH_INDEX(), "TREND_STRENGTH_INDEX(period=20)", "TrendStrengthIndex",
     {"period": 20}),
]


@pytest.mark.parametrize("make,text,name,getters", SURFACE)
def test_surface(make, text, name, getters):
    obj = make()
    if text is None:
        assert repr(obj).startswith("<tavelo._tavelo.POLARIZED_FRACTAL_EFFICIENCY object at ")
    else:
        assert repr(obj) == text
    assert obj.name() == name
    for attr, want in getters.items():
        assert getattr(obj, attr) == want


GAMMA_TEXT = "invalid period: LaguerreRSI gamma must be a finite value in [0, 1]"
ERRORS = [
    (lambda: tavelo.LaguerreRSI(1.5), GAMMA_TEXT),
    (lambda: tavelo.LaguerreRSI(-0.1), GAMMA_TEXT),
    (lambda: tavelo.LaguerreRSI(float("nan")), GAMMA_TEXT),
    (lambda: tavelo.LaguerreRSI(float("inf")), GAMMA_TEXT),
    (lambda: tavelo.TSI(0, BIG), ZERO_TEXT),
    (lambda: tavelo.TSI(BIG, 0), ZERO_TEXT),
    (lambda: tavelo.TSI(BIG, 13), MAX_TEXT),
    (lambda: tavelo.TSI(25, BIG), MAX_TEXT),
    (lambda: tavelo.TII(0, 30), ZERO_TEXT),
    (lambda: tavelo.TII(BIG, 0), ZERO_TEXT),
    (lambda: tavelo.TII(BIG, 30), MAX_TEXT),
    (lambda: tavelo.TII(60, BIG), MAX_TEXT),
    (lambda: tavelo.POLARIZED_FRACTAL_EFFICIENCY(0, BIG), ZERO_TEXT),
    (lambda: tavelo.POLARIZED_FRACTAL_EFFICIENCY(BIG, 0), MAX_TEXT),
    (lambda: tavelo.POLARIZED_FRACTAL_EFFICIENCY(10, 0), ZERO_TEXT),
    (lambda: tavelo.POLARIZED_FRACTAL_EFFICIENCY(10, BIG), MAX_TEXT),
    (lambda: tavelo.TREND_STRENGTH_INDEX(1), "invalid period: period must be >= 2 for a regression"),
]


@pytest.mark.parametrize("build,text", ERRORS)
def test_constructor_errors(build, text):
    with pytest.raises(ValueError) as e:
        build()
    assert str(e.value) == text


@pytest.mark.parametrize("cls", [tavelo.RSX, tavelo.DynamicMomentumIndex,
                                 tavelo.VerticalHorizontalFilter, tavelo.DisparityIndex,
                                 tavelo.TREND_STRENGTH_INDEX])
def test_period_errors(cls):
    check_period_errors(cls)


def feed(obj, xs):
    return [obj.update(x) for x in xs]


UP = [100.0 + i for i in range(120)]
DOWN = [100.0 - i for i in range(120)]
FLAT = [3.5] * 120

# (constructor, last answer on a rising line, on a falling line, on flat input)
DIRECTIONS = [
    (lambda: tavelo.RSX(), 100.0, 0.0, 50.0),
    (lambda: tavelo.LaguerreRSI(), 100.0, 0.0, 50.0),
    (lambda: tavelo.DynamicMomentumIndex(), 100.0, 0.0, 50.0),
    (lambda: tavelo.TSI(), 100.0, -100.0, 0.0),
    (lambda: tavelo.TII(), 100.0, 0.0, 50.0),
    (lambda: tavelo.POLARIZED_FRACTAL_EFFICIENCY(), 100.0, -100.0, 0.0),
    (lambda: tavelo.VerticalHorizontalFilter(), 27 / 28, 27 / 28, 0.0),
    (lambda: tavelo.TREND_STRENGTH_INDEX(), 1.0, -1.0, 0.0),
]


@pytest.mark.parametrize("make,up,down,flat", DIRECTIONS)
def test_straight_and_flat_lines(make, up, down, flat):
    for xs, want in ((UP, up), (DOWN, down), (FLAT, flat)):
        got = feed(make(), xs)[-1]
        assert got == pytest.approx(want, abs=1e-12)
        if want in (0.0, 50.0) and xs is FLAT:
            assert bits(got) == bits(want)  # exactly, not a residue


def test_trend_strength_hand_values():
    t = tavelo.TREND_STRENGTH_INDEX(3)
    assert feed(t, [1.0, 3.0, 2.0]) == [None, None, 0.25]
    assert feed(tavelo.TREND_STRENGTH_INDEX(3), [1.0, 2.0, 4.0])[-1] == 0.9642857142857144
    assert feed(tavelo.TREND_STRENGTH_INDEX(2), [1.0, 2.0])[-1] == 1.0
    assert feed(tavelo.TREND_STRENGTH_INDEX(2), [2.0, 1.0])[-1] == -1.0
    assert feed(tavelo.TREND_STRENGTH_INDEX(20), [float(i) for i in range(1, 21)])[-1] == 1.0
    assert feed(tavelo.TREND_STRENGTH_INDEX(20), [float(i) for i in range(20, 0, -1)])[-1] == -1.0
    assert t.update(float("nan")) is None and t.update(2.0) == feed(
        tavelo.TREND_STRENGTH_INDEX(3), [3.0, 2.0, 2.0])[-1]


def test_trend_strength_numpy_reference():
    x = np.random.default_rng(8).normal(size=600).cumsum() + 50
    got = np.asarray(tavelo.TREND_STRENGTH_INDEX(12).batch(x))
    t = np.arange(12.0)
    for i in range(11, 600):
        w = x[i - 11:i + 1]
        r = np.corrcoef(t, w)[0, 1]
        want = math.copysign(r * r, np.polyfit(t, w, 1)[0])
        assert got[i] == pytest.approx(want, rel=1e-9, abs=1e-12)


def test_disparity_index():
    assert feed(tavelo.DisparityIndex(3), [10.0, 10.0, 13.0]) == [None, None, (2.0 * 100) / 11.0]
    assert feed(tavelo.DisparityIndex(2), [-1.0, 1.0])[-1] == 0.0  # zero average, no division
    assert set(feed(tavelo.DisparityIndex(1), [3.0, 0.0, -2.0])) == {0.0}
    x = np.random.default_rng(2).normal(size=1000).cumsum() + 100
    got = np.asarray(tavelo.DisparityIndex(14).batch(x))
    c = np.concatenate([[0.0], np.cumsum(x)])
    sma = (c[14:] - c[:-14]) / 14
    np.testing.assert_allclose(got[13:], 100 * (x[13:] - sma) / sma, rtol=1e-8, atol=1e-10)


def test_vertical_horizontal_filter():
    assert feed(tavelo.VerticalHorizontalFilter(3), [1.0, 2.0, 3.0, 4.0]) == [None] * 3 + [2.0 / 3.0]
    x = np.random.default_rng(6).normal(size=800).cumsum() + 100
    got = np.asarray(tavelo.VerticalHorizontalFilter(10).batch(x))
    ch = np.abs(np.diff(x))
    for i in range(10, 800):
        w = x[i - 9:i + 1]
        want = (w.max() - w.min()) / ch[i - 10:i].sum()
        assert got[i] == pytest.approx(want, rel=1e-10)


def test_overflowed_sums_recover_once_the_term_has_left():
    # |1.7e308 - (-1.7e308)| overflows to infinity. While that change is held the
    # running sum is infinite; once it has left, the sum is rebuilt from the
    # window instead of staying NaN (which would answer NaN or nothing for good).
    head = [0.0, 1.7e308, -1.7e308, 1.0]
    tail = price_series(40, seed=4, with_gaps=False)
    vhf1 = feed(tavelo.VerticalHorizontalFilter(1), head + tail)
    assert vhf1[4:] == [0.0] * 40
    vhf3 = feed(tavelo.VerticalHorizontalFilter(3), head + tail)
    assert all(v is not None and math.isfinite(v) for v in vhf3[5:])
    pfe = feed(tavelo.POLARIZED_FRACTAL_EFFICIENCY(1, 1), head + tail)
    assert all(v is not None and abs(abs(v) - 100.0) < 1e-9 for v in pfe[4:])


def test_sums_are_rebuilt_once_a_dwarfing_term_has_left():
    # A bad tick of 1e20 in a walk around 100: while its two changes are held,
    # the changes added beside them are rounded away in the running sums. Once
    # they have left, the sums are rebuilt from the window, so the values match
    # their windowed definitions again (kept as running sums, the VHF change sum
    # went negative and stayed wrong, and the PFE path sum came out as 0).
    x = np.random.default_rng(8).normal(size=80).cumsum() + 100.0
    x[10] = 1e20
    n = 4
    ch = np.abs(np.diff(x))
    vhf = feed(tavelo.VerticalHorizontalFilter(n), list(x))
    pfe = feed(tavelo.POLARIZED_FRACTAL_EFFICIENCY(n, 1), list(x))
    for i in range(16, 80):  # the spike's changes are at 10 and 11
        w = x[i - n + 1:i + 1]
        assert vhf[i] == pytest.approx((w.max() - w.min()) / ch[i - n:i].sum(), rel=1e-12), i
        d = x[i] - x[i - n]
        raw = np.sign(d) * 100 * math.sqrt(d * d + n * n) / np.sqrt(ch[i - n:i] ** 2 + 1).sum()
        assert pfe[i] == pytest.approx(raw, rel=1e-12), i


def test_vhf_flat_after_movement_is_exactly_zero():
    obj = tavelo.VerticalHorizontalFilter(3)
    feed(obj, [0.1, 0.7, 0.2, 0.3])
    out = feed(obj, [0.3] * 5)
    assert bits(out[-1]) == bits(0.0)


def test_tii_hand_values():
    assert set(feed(tavelo.TII(1, 4), price_series(30, with_gaps=False))[3:]) == {50.0}
    # sma_period 2, dev_period 1: the sign of the last change
    assert feed(tavelo.TII(2, 1), [1.0, 2.0, 1.0, 1.0]) == [None, 100.0, 0.0, 50.0]


def test_tii_flat_stretch_after_movement_answers_50():
    # A window of exactly zero deviations answers 50 even after the running sums
    # carried other deviations; without the count of non-zero terms the sums'
    # rounding residue would answer 0 here.
    t = tavelo.TII(3, 3)
    out = feed(t, [4.0, 18.0, 2.0, 8.0, 3.0, 15.0] + [7.0] * 6)
    # index 9 still holds one negative deviation: no positive term, exactly 0
    assert bits(out[9]) == bits(0.0) and out[10:] == [50.0, 50.0]


def tii_reference(x, sp, dp):
    c = np.concatenate([[0.0], np.cumsum(x)])
    sma = (c[sp:] - c[:-sp]) / sp
    dev = x[sp - 1:] - sma
    out = np.full(len(x), np.nan)
    for j in range(dp - 1, len(dev)):
        w = dev[j - dp + 1:j + 1]
        pos, neg = w[w > 0].sum(), -w[w < 0].sum()
        out[j + sp - 1] = 50.0 if pos + neg <= 0 else pos * 100 / (pos + neg)
    return out


def test_tii_numpy_reference():
    x = np.random.default_rng(12).normal(size=1500).cumsum() + 200
    got = np.asarray(tavelo.TII(20, 10).batch(x))
    want = tii_reference(x, 20, 10)
    assert np.all(np.isnan(got[:28]))
    np.testing.assert_allclose(got[28:], want[28:], rtol=1e-8, atol=1e-8)


def ema_ref(values, n):
    alpha = 2 / (n + 1)
    out, seed, value = [], [], None
    for v in values:
        if value is None:
            seed.append(v)
            if len(seed) == n:
                value = sum(seed) / n
        else:
            value = alpha * v + (1 - alpha) * value
        out.append(value)
    return out


def test_tsi_numpy_reference():
    x = np.random.default_rng(3).normal(size=1000).cumsum() + 100
    m = np.diff(x)
    ml = ema_ref(m, 25)
    ms = ema_ref([v for v in ml if v is not None], 13)
    al = ema_ref(np.abs(m), 25)
    ab = ema_ref([v for v in al if v is not None], 13)
    want = np.array([np.nan if a is None else 100 * a / b for a, b in zip(ms, ab)])
    got = np.asarray(tavelo.TSI(25, 13).batch(x))
    assert np.all(np.isnan(got[:37]))
    np.testing.assert_allclose(got[25:], want, rtol=1e-9, atol=1e-9, equal_nan=True)
    assert feed(tavelo.TSI(1, 1), [1.0, 2.0, 1.0, 1.0]) == [None, 100.0, -100.0, 0.0]


def test_pfe_numpy_reference():
    x = np.random.default_rng(10).normal(size=800).cumsum() + 100
    n = 10
    steps = np.sqrt(np.diff(x) ** 2 + 1)
    raw = []
    for i in range(n, 800):
        delta = x[i] - x[i - n]
        raw.append(np.sign(delta) * 100 * math.sqrt(delta * delta + n * n) / steps[i - n:i].sum())
    want = ema_ref(raw, 5)
    got = np.asarray(tavelo.POLARIZED_FRACTAL_EFFICIENCY(n, 5).batch(x))
    np.testing.assert_allclose(got[14:], np.array(want[4:]), rtol=1e-9)
    # smoothing 1: the raw values themselves
    got1 = np.asarray(tavelo.POLARIZED_FRACTAL_EFFICIENCY(n, 1).batch(x))
    np.testing.assert_allclose(got1[n:], raw, rtol=1e-9)


def rsx_reference(x, period):
    """Straight transcription of the RSX cascades (no fused operations)."""
    alpha = 3 / (period + 2)
    oma = 1 - alpha
    m = [0.0] * 6
    a = [0.0] * 6
    prev, count, out = None, 0, []

    def cascade(v, s):
        for k in (0, 2, 4):
            s[k] = v * alpha + s[k] * oma
            s[k + 1] = s[k + 1] * oma + alpha * s[k]
            v = 1.5 * s[k] - 0.5 * s[k + 1]
        return v

    for v in x:
        if prev is None:
            prev = v
            out.append(None)
            continue
        mom = v - prev
        prev = v
        num, den = cascade(mom, m), cascade(abs(mom), a)
        r = (num / den + 1) * 50 if den > 0 else 50.0
        r = min(max(r, 0.0), 100.0)
        count += 1
        out.append(r if count >= period else None)
    return out


def laguerre_reference(x, g):
    out, l = [], None
    for v in x:
        if l is None:
            l = [v] * 4
            out.append(50.0)
            continue
        p = list(l)
        l[0] = p[0] * g + v * (1 - g)
        l[1] = p[1] * g + (p[0] - g * l[0])
        l[2] = p[2] * g + (p[1] - g * l[1])
        l[3] = g * p[3] + (p[2] - g * l[2])
        cu = cd = 0.0
        for up, lo in ((l[0], l[1]), (l[1], l[2]), (l[2], l[3])):
            if up >= lo:
                cu += up - lo
            else:
                cd += lo - up
        out.append(min(max(cu * 100 / (cu + cd), 0.0), 100.0) if cu + cd > 0 else 50.0)
    return out


@pytest.mark.parametrize("period", [1, 5, 14])
def test_rsx_reference_bit_exact(period):
    xs = price_series(400, seed=period, with_gaps=False)
    assert feed(tavelo.RSX(period), xs) == rsx_reference(xs, period)


@pytest.mark.parametrize("gamma", [0.0, 0.3, 0.5, 0.85, 1.0])
def test_laguerre_reference_bit_exact(gamma):
    xs = price_series(400, seed=9, with_gaps=False)
    got = feed(tavelo.LaguerreRSI(gamma), xs)
    assert got == laguerre_reference(xs, gamma)
    if gamma == 1.0:
        assert set(got) == {50.0}


def dmi_reference(x, period):
    out = [None] * len(x)
    stds = [np.std(x[i - 4:i + 1]) for i in range(4, len(x))]
    for i in range(30, len(x)):
        sd = stds[i - 4]
        avg = np.mean(stds[i - 13:i - 3])
        if sd <= 0 or avg <= 0:
            n = 30
        else:
            q = math.floor(period / (sd / avg) + 0.5)
            n = min(max(q, 5), 30)
        ch = np.diff(x[i - n:i + 1])
        up, down = ch[ch > 0].sum(), -ch[ch < 0].sum()
        out[i] = 50.0 if up + down == 0 else up / (up + down) * 100
    return out


@pytest.mark.parametrize("period", [1, 14, 40])
def test_dynamic_momentum_numpy_reference(period):
    x = np.random.default_rng(period).normal(size=700).cumsum() + 100
    got = feed(tavelo.DynamicMomentumIndex(period), list(x))
    want = dmi_reference(x, period)
    assert got[:30] == [None] * 30
    np.testing.assert_allclose(np.array(got[30:]), np.array(want[30:]), rtol=1e-9)
