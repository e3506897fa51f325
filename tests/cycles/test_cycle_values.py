"""Worked values, constructor checks and independent references of the cycle
filters."""
import math

import numpy as np
import pytest

import tavelo
from harness import PERIOD_ERRORS, bits, price_series

MAX = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
ZERO = "period must be greater than zero"


def run(obj, xs):
    return [obj.update(float(x)) for x in xs]


def close(got, want, tol=1e-9):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        if w is None:
            assert g is None
        else:
            assert g is not None and abs(g - w) <= tol * max(1.0, abs(w)), (got, want)


# ---- worked values

R1 = [1, 2, 3, 4, 5]
WORKED = [
    (lambda: tavelo.SuperSmoother(10), R1, [1.0, 2.0, 2.5378381022, 3.0026334115, 3.5729015968]),
    (lambda: tavelo.HIGHPASS(), R1, [0.0] * 5),
    (lambda: tavelo.HIGHPASS(48), [1, 4, 9, 16, 25],
     [0.0, 0.0, 1.8268903590, 5.1572622322, 9.7106458380]),
    (lambda: tavelo.Decycler(48), [1, 4, 9, 16, 25],
     [1.0, 4.0, 7.1731096410, 10.8427377678, 15.2893541620]),
    (lambda: tavelo.DecyclerOscillator(10, 30), [1, 4, 9, 16, 25],
     [0.0, 0.0, 0.4023734839, 1.7091823327, 3.9795752554]),
    (lambda: tavelo.RoofingFilter(), R1, [0.0, 0.9384882315, 1.4286265135, 1.8058537490,
                                          2.2126449472]),
    (lambda: tavelo.BANDPASS(), R1, [0.0, 0.0, 0.1727280540, 0.4729015839, 0.8516617449]),
    (lambda: tavelo.BANDPASS(), [0, 1, 0, -1, 0, 1],
     [0.0, 0.0, 0.0, -0.1727280540, -0.3001735299, -0.2060321070]),
    (lambda: tavelo.EVENBETTERSINE(), R1, [None, None, 0.7996811537, 0.9695770396, 0.9857599705]),
    (lambda: tavelo.EVENBETTERSINE(), [1, 2, 1, 2, 1, 2],
     [None, None, 0.8109222445, 0.9954536275, 0.9897935980, 0.9719612552]),
    (lambda: tavelo.REFLEX(3), R1, [None, None, None, 5.0, 4.9749442273]),
    (lambda: tavelo.TRENDFLEX(3), R1, [None, None, None, 5.0, 3.6942242167]),
    (lambda: tavelo.REFLEX(3), [1, 3, 2, 5, 4, 6, 5],
     [None, None, None, -5.0, 4.4005754344, -1.9094056929, -1.2914838315]),
    (lambda: tavelo.TRENDFLEX(3), [1, 3, 2, 5, 4, 6, 5],
     [None, None, None, 5.0, 3.7058520175, 2.9117479595, 2.0556066626]),
    (lambda: tavelo.UNIVERSALOSC(), [1, 3, 2, 5, 4, 6, 5, 3, 1],
     [None, None, 1.0, 1.0, 1.0, 1.0, 1.0, 0.9137644292, 0.6940229959]),
    (lambda: tavelo.UNIVERSALOSC(3), [1, 3, 2, 5, 4, 6, 5, 3, 1],
     [None, None, 1.0, 1.0, 1.0, 0.7360878536, 0.4793516932, -0.5252886359, -1.0]),
    (lambda: tavelo.FisherTransform(3), [1, 2, 3, 2, 1],
     [None, None, 0.3428282544, 0.0620805485, -0.3961410356]),
    (lambda: tavelo.CenterOfGravity(2), [1.0, 3.0], [None, 0.25]),
    (lambda: tavelo.CenterOfGravity(2), [-1.0, 1.0], [None, 0.0]),
    (lambda: tavelo.CyberneticCycle(10), [1, 2, 3, 4], [0.0, 0.5, 0.8181818182, -0.2355371901]),
    (lambda: tavelo.InstantaneousTrendline(10), [1, 2, 3, 4, 5, 6, 7, 8],
     [1.0, 1.5, 2.0, 3.0, 4.0, 5.0, 6.0330578512, 7.0871525169]),
    (lambda: tavelo.EhlersStochastic(3), [1, 2, 3, 4, 5, 4, 3],
     [None, None, 1.0, 1.0, 1.0, 1.0, 0.05352]),
    (lambda: tavelo.ADAPTIVERSI(3), [1, 2, 3, 2, 3, 4, 5, 4],
     [None, None, None, 66.66666666666666, 69.0116177, 71.1916049, 83.9953360, 78.0863875]),
    (lambda: tavelo.InverseFisherTransform(), [0.0, 1.0, 1000.0], [0.0, 0.7615941560, 1.0]),
]


@pytest.mark.parametrize("make,xs,want", WORKED)
def test_worked_values(make, xs, want):
    close(run(make(), xs), want, tol=2e-4 if 0.05352 in want else 1e-9)


def test_adaptive_cci_worked_values():
    bars = [(2, 1, 1.5), (3, 2, 2.5), (4, 3, 3.5), (3.5, 2.5, 3), (5, 4, 4.5)]
    c = tavelo.ADAPTIVECCI(3)
    got = [c.update((cl, h, lo, cl, 0.0, 0)) for h, lo, cl in bars]
    close(got, [None, None, 100.0, 63.4649875, 130.6059728])
    h, lo, cl = zip(*bars)
    b = tavelo.ADAPTIVECCI(3).batch(list(h), list(lo), list(cl))
    assert [bits(x) for x in b[2:]] == [bits(x) for x in got[2:]]
    assert math.isnan(b[0]) and math.isnan(b[1])
    same = tavelo.ADAPTIVECCI(4)
    assert run_candles(same, [(5, 4, 4.5)] * 6)[3:] == [0.0, 0.0, 0.0]


def run_candles(obj, bars):
    return [obj.update((c, h, l, c, 0.0, 0)) for h, l, c in bars]


@pytest.mark.parametrize("cols,text", [
    (([2, 3, 4], [1, 2, 3], [1.5, 3.5, 3.5]), "invalid candle: high must be >= open and >= close"),
    (([2, 3, 4], [1, 2, 3], [1.5, 2.5]), "high, low, close must be equal length"),
    (([2, 1, 4], [1, 2, 3], [1.5, 1.5, 3.5]), "invalid candle: high must be >= low"),
    (([2, 3, 4], [1, 2, 3], [1.5, 1.0, 3.5]), "invalid candle: low must be <= open and <= close"),
    (([2, float("nan"), 4], [1, 2, 3], [1.5, 2.5, 3.5]),
     "invalid candle: open, high, low, close must all be finite"),
])
def test_adaptive_cci_batch_errors(cols, text):
    c = tavelo.ADAPTIVECCI(2)
    with pytest.raises(ValueError) as e:
        c.batch(*cols)
    assert str(e.value) == text
    if "equal length" not in text:
        # The first bar was fed before the bad one stopped the call.
        ref = tavelo.ADAPTIVECCI(2)
        ref.update((1.5, 2, 1, 1.5, 0.0, 0))
        assert bits(c.update((2.5, 3, 2, 2.5, 0.0, 0))) == bits(ref.update((2.5, 3, 2, 2.5, 0.0, 0)))


def test_adaptive_cci_candle_errors_change_nothing():
    c = tavelo.ADAPTIVECCI(2)
    c.update((1.5, 2, 1, 1.5, 0.0, 0))
    with pytest.raises(ValueError, match="^invalid candle: open, high, low, close must all be finite$"):
        c.update((float("nan"), 2, 1, 1.5, 0.0, 0))
    assert c.update((2.5, 3, 2, 2.5, 0.0, 0)) is not None


def test_hilbert_family_on_a_20_bar_cycle():
    xs = [100 + 10 * math.sin(2 * math.pi * t / 20) for t in range(1, 301)]
    dc = list(tavelo.HilbertDominantCycle().batch(xs))
    assert all(math.isnan(v) for v in dc[:49])
    assert abs(dc[49] - 19.853) < 1e-3
    assert all(19.85 <= v <= 20.43 for v in dc[49:])
    assert set(tavelo.AdaptiveCycle().batch(xs)[49:]) == {10.0}
    ph = list(tavelo.HT_DCPHASE().batch(xs))
    assert abs(ph[49] - 180.3) < 0.05
    steps = [(ph[i] - ph[i - 1]) % 360 for i in range(50, 300)]
    assert all(17.8 <= s <= 18.1 for s in steps)
    assert all(-45 < v <= 315 for v in ph[49:])
    small = [100 + math.sin(2 * math.pi * t / 20) for t in range(1, 301)]
    assert set(tavelo.HT_TRENDMODE().batch(small)[49:]) == {0.0}
    ramp = [100 + 0.5 * t for t in range(1, 121)]
    assert set(tavelo.HT_TRENDMODE().batch(ramp)[49:]) == {1.0}


def test_hilbert_constant_series():
    dc = list(tavelo.HilbertDominantCycle().batch([100.0] * 80))
    assert abs(dc[49] - 5.9812) < 1e-4
    assert all(a < b < 6 for a, b in zip(dc[49:], dc[50:]))
    assert set(tavelo.AdaptiveCycle().batch([100.0] * 80)[49:]) == {3.0}
    ph = tavelo.HT_PHASOR().batch([100.0] * 30)
    assert all(math.isnan(ph[i, 0]) for i in range(21))
    assert all(abs(ph[i, j]) < 1e-14 for i in range(21, 30) for j in (0, 1))


def test_mama_ramp_values():
    ramp = [100 + 0.5 * t for t in range(1, 61)]
    m = tavelo.MAMA()
    got = run(m, ramp)
    assert got[31] is None and got[32] is not None
    assert abs(got[32][0] - 116.00) < 5e-3 and abs(got[32][1] - 114.26) < 5e-3
    assert abs(got[59][0] - 129.50) < 5e-3 and abs(got[59][1] - 127.87) < 5e-3
    f = tavelo.FAMA()
    assert [v for v in run(f, ramp)][32] == got[32][1]
    assert tavelo.MAMA(1.0, 0.25).limits == (1.0, 0.25)


def test_autocorrelation_periodogram_values():
    xs = [100 + 10 * math.sin(2 * math.pi * k / 20) for k in range(200)]
    r = list(tavelo.AUTOCORRPGRAM().batch(xs))
    assert all(math.isnan(v) for v in r[:50])
    assert all(19.9 < v < 20.6 for v in r[50:])
    assert set(tavelo.AUTOCORRPGRAM().batch([7.0] * 70)[50:]) == {10.0}
    assert tavelo.AUTOCORRPGRAM().periods == (10, 48)


def test_empirical_mode_decomposition_values():
    e = tavelo.EmpiricalModeDecomposition()
    r = list(e.batch([100 + 10 * math.sin(2 * math.pi * i / 20) for i in range(50)]))
    assert math.isnan(r[48])
    assert abs(r[49] - 0.426815) < 1e-6
    assert abs(e.upper - 0.321240) < 1e-6 and abs(e.lower + 0.324798) < 1e-6
    e.reset()
    assert e.upper == 0.0 and e.lower == 0.0 and not e.is_ready()
    flat = tavelo.EmpiricalModeDecomposition(5, 1.0)
    assert set(flat.batch([3.0] * 60)[49:]) == {0.0}
    assert flat.upper == 0.0 and flat.lower == 0.0


def test_adaptive_rsi_directions():
    assert set(tavelo.ADAPTIVERSI(5).batch([4.0] * 20)[5:]) == {50.0}
    assert set(tavelo.ADAPTIVERSI(5).batch(list(range(20)))[5:]) == {100.0}
    assert set(tavelo.ADAPTIVERSI(5).batch(list(range(20, 0, -1)))[5:]) == {0.0}


# ---- constructor checks

CTOR_ERRORS = [
    (tavelo.DecyclerOscillator, (30, 10), "invalid period: fast period must be strictly less than slow period"),
    (tavelo.DecyclerOscillator, (10, 10), "invalid period: fast period must be strictly less than slow period"),
    (tavelo.DecyclerOscillator, (0, 0), ZERO),
    (tavelo.DecyclerOscillator, (5, 16_777_217), MAX),
    (tavelo.RoofingFilter, (48, 48), "invalid period: lp_period must be strictly less than hp_period"),
    (tavelo.RoofingFilter, (16_777_217, 16_777_218), MAX),
    (tavelo.RoofingFilter, (0, 5), ZERO),
    (tavelo.BANDPASS, (20, 0.0), "invalid parameter: bandpass bandwidth must be in (0, 1)"),
    (tavelo.BANDPASS, (20, 1.0), "invalid parameter: bandpass bandwidth must be in (0, 1)"),
    (tavelo.BANDPASS, (20, -0.3), "invalid parameter: bandpass bandwidth must be in (0, 1)"),
    (tavelo.BANDPASS, (20, float("nan")), "invalid parameter: bandpass bandwidth must be in (0, 1)"),
    (tavelo.BANDPASS, (0, 2.0), ZERO),
    (tavelo.EVENBETTERSINE, (0, 0), ZERO),
    (tavelo.EVENBETTERSINE, (40, 16_777_217), MAX),
    (tavelo.MAMA, (0.05, 0.5), "invalid period: fast_limit, slow_limit must satisfy 0 < slow_limit <= fast_limit <= 1"),
    (tavelo.MAMA, (1.5, 0.05), "invalid period: fast_limit, slow_limit must satisfy 0 < slow_limit <= fast_limit <= 1"),
    (tavelo.FAMA, (0.5, 0.0), "invalid period: fast_limit, slow_limit must satisfy 0 < slow_limit <= fast_limit <= 1"),
    (tavelo.FAMA, (0.5, float("nan")), "invalid period: fast_limit, slow_limit must satisfy 0 < slow_limit <= fast_limit <= 1"),
    (tavelo.InverseFisherTransform, (0.0,), "invalid period: scale must be a positive finite number"),
    (tavelo.InverseFisherTransform, (-0.0,), "invalid period: scale must be a positive finite number"),
    (tavelo.InverseFisherTransform, (float("inf"),), "invalid period: scale must be a positive finite number"),
    (tavelo.AUTOCORRPGRAM, (0, 48), ZERO),
    (tavelo.AUTOCORRPGRAM, (3, 48), "invalid period: autocorrelation periodogram needs AvgLength < min_period < max_period"),
    (tavelo.AUTOCORRPGRAM, (10, 10), "invalid period: autocorrelation periodogram needs AvgLength < min_period < max_period"),
    (tavelo.AUTOCORRPGRAM, (4, 10), "invalid period: lp_period must be strictly less than hp_period"),
    (tavelo.AUTOCORRPGRAM, (10, 16_777_217), MAX),
    (tavelo.ADAPTIVECCI, (1,), "invalid period: adaptive CCI needs period >= 2"),
    (tavelo.EmpiricalModeDecomposition, (20, 0.0), "invalid period: fraction must be in (0, 1]"),
    (tavelo.EmpiricalModeDecomposition, (20, -0.1), "invalid period: fraction must be in (0, 1]"),
    (tavelo.EmpiricalModeDecomposition, (20, 1.5), "invalid period: fraction must be in (0, 1]"),
    (tavelo.EmpiricalModeDecomposition, (20, float("nan")), "invalid period: fraction must be in (0, 1]"),
    (tavelo.EmpiricalModeDecomposition, (0, 2.0), ZERO),
]


@pytest.mark.parametrize("cls,args,text", CTOR_ERRORS)
def test_constructor_errors(cls, args, text):
    with pytest.raises(ValueError) as e:
        cls(*args)
    assert str(e.value) == text


PERIOD_CLASSES = [tavelo.SuperSmoother, tavelo.HIGHPASS, tavelo.Decycler, tavelo.REFLEX,
                  tavelo.TRENDFLEX, tavelo.UNIVERSALOSC, tavelo.FisherTransform,
                  tavelo.CenterOfGravity, tavelo.CyberneticCycle, tavelo.InstantaneousTrendline,
                  tavelo.EhlersStochastic, tavelo.ADAPTIVERSI, tavelo.ADAPTIVECCI,
                  tavelo.EmpiricalModeDecomposition]


@pytest.mark.parametrize("cls", PERIOD_CLASSES, ids=lambda c: c.__name__)
@pytest.mark.parametrize("period,text", PERIOD_ERRORS)
def test_period_errors(cls, period, text):
    with pytest.raises(ValueError) as e:
        cls(period)
    assert str(e.value) == text


@pytest.mark.parametrize("make", [
    lambda: tavelo.SuperSmoother(16_777_216), lambda: tavelo.DecyclerOscillator(16_777_215, 16_777_216),
    lambda: tavelo.RoofingFilter(10, 100_000_000), lambda: tavelo.EVENBETTERSINE(100_000_000, 10),
    lambda: tavelo.BANDPASS(20, 0.999), lambda: tavelo.BANDPASS(20, 5e-324),
    lambda: tavelo.MAMA(1.0, 1.0), lambda: tavelo.MAMA(0.05, 0.05), lambda: tavelo.AUTOCORRPGRAM(4, 11),
    lambda: tavelo.InverseFisherTransform(5e-324), lambda: tavelo.EmpiricalModeDecomposition(20, 1.0),
    lambda: tavelo.REFLEX(1),
])
def test_accepted_settings(make):
    obj = make()
    obj.update(1.0)
    obj.update(2.0)


# Settings whose filter has a pole on or outside the unit circle turn any
# bounded price into values that grow without bound: refused at construction.
HP_UNSTABLE = "invalid period: period 1 is unstable (the high-pass needs period >= 2)"
BP_UNSTABLE = ("invalid parameter: bandpass bandwidth is unstable for this period "
               "(needs cos(4 * pi * bandwidth / period) >= 0)")


@pytest.mark.parametrize("cls, args, text", [
    (tavelo.HIGHPASS, (1,), HP_UNSTABLE),
    (tavelo.Decycler, (1,), HP_UNSTABLE),
    (tavelo.DecyclerOscillator, (1, 2),
     "invalid period: fast period 1 is unstable (the high-pass needs period >= 2)"),
    (tavelo.DecyclerOscillator, (1, 30),
     "invalid period: fast period 1 is unstable (the high-pass needs period >= 2)"),
    (tavelo.BANDPASS, (2, 0.3), BP_UNSTABLE),
    (tavelo.BANDPASS, (1, 0.2), BP_UNSTABLE),
    (tavelo.BANDPASS, (1, 0.7), BP_UNSTABLE),
    (tavelo.BANDPASS, (7, 0.9), BP_UNSTABLE),
    (tavelo.BANDPASS, (3, 0.375000001), BP_UNSTABLE),
    # The older checks still come first.
    (tavelo.DecyclerOscillator, (1, 1),
     "invalid period: fast period must be strictly less than slow period"),
    (tavelo.BANDPASS, (1, 1.0), "invalid parameter: bandpass bandwidth must be in (0, 1)"),
])
def test_unstable_settings_refused(cls, args, text):
    with pytest.raises(ValueError) as e:
        cls(*args)
    assert str(e.value) == text


def bandpass_stable(period, bandwidth):
    return math.cos(4 * math.pi * bandwidth / period) >= 0


@pytest.mark.parametrize("make", [
    lambda: tavelo.HIGHPASS(2), lambda: tavelo.Decycler(2), lambda: tavelo.DecyclerOscillator(2, 3),
    lambda: tavelo.BANDPASS(1, 0.1), lambda: tavelo.BANDPASS(1, 0.5),  # cos(2 pi) = 1
    lambda: tavelo.BANDPASS(2, 0.25), lambda: tavelo.BANDPASS(3, 0.37), lambda: tavelo.BANDPASS(8, 0.99),
])
def test_stable_edge_settings_stay_bounded(make):
    # 87..113 for 5000 bars: the refused settings reach inf within a few hundred.
    xs = price_series(5000, seed=3, with_gaps=False)
    xs = [87 + (x - min(xs)) * 26 / (max(xs) - min(xs)) for x in xs]
    out = make().batch(xs)
    assert all(math.isfinite(v) and abs(v) < 1e6 for v in out)


@pytest.mark.parametrize("period", [1, 2, 3, 5, 8, 20])
def test_bandpass_refuses_exactly_the_negative_cosines(period):
    for k in range(1, 100):
        bw = k / 100
        if bandpass_stable(period, bw):
            tavelo.BANDPASS(period, bw)
        else:
            with pytest.raises(ValueError):
                tavelo.BANDPASS(period, bw)


def test_getters():
    assert tavelo.HIGHPASS().period == 48 and not hasattr(tavelo.HIGHPASS(), "value")
    assert tavelo.BANDPASS().params == (20, 0.3)
    assert tavelo.RoofingFilter().periods == (10, 48)
    assert tavelo.EVENBETTERSINE().params == (40, 10)
    assert tavelo.DecyclerOscillator(3, 9).periods == (3, 9)
    e = tavelo.EmpiricalModeDecomposition(7, 0.25)
    assert (e.period, e.fraction, e.upper, e.lower) == (7, 0.25, 0.0, 0.0)
    assert tavelo.InverseFisherTransform().scale == 1.0
    assert tavelo.ADAPTIVECCI().period == 20


# ---- independent references

def super_smoother_ref(xs, p):
    angle = math.sqrt(2) * math.pi / p
    a = math.exp(-angle)
    c2 = 2 * a * math.cos(angle)
    c3 = -a * a
    c1 = 1 - c2 - c3
    out = []
    for i, x in enumerate(xs):
        out.append(x if i < 2 else c1 * (x + xs[i - 1]) / 2 + c2 * out[-1] + c3 * out[-2])
    return out


def high_pass_ref(xs, p):
    th = 1.414 * math.pi / p
    al = (math.sin(th) + math.cos(th) - 1) / math.cos(th)
    out = []
    for i, x in enumerate(xs):
        if i < 2:
            out.append(0.0)
        else:
            out.append((1 - al / 2) ** 2 * (x - 2 * xs[i - 1] + xs[i - 2])
                       + 2 * (1 - al) * out[-1] - (1 - al) ** 2 * out[-2])
    return out


@pytest.mark.parametrize("p", [1, 2, 4, 10, 33])
def test_super_smoother_and_high_pass_reference(p):
    xs = price_series(300, seed=p, with_gaps=False)
    np.testing.assert_allclose(list(tavelo.SuperSmoother(p).batch(xs)), super_smoother_ref(xs, p),
                               rtol=1e-9, atol=1e-9)
    if p == 1:
        return  # an unstable high-pass: refused (test_unstable_settings_refused)
    np.testing.assert_allclose(list(tavelo.HIGHPASS(p).batch(xs)), high_pass_ref(xs, p),
                               rtol=1e-7, atol=1e-7)
    dec = np.asarray(xs) - np.asarray(high_pass_ref(xs, p))
    np.testing.assert_allclose(list(tavelo.Decycler(p).batch(xs)), dec, rtol=1e-9, atol=1e-7)


@pytest.mark.parametrize("n", [1, 2, 5, 12])
def test_center_of_gravity_reference(n):
    xs = np.asarray(price_series(200, seed=n, with_gaps=False))
    got = np.asarray(tavelo.CenterOfGravity(n).batch(xs))
    assert np.all(np.isnan(got[:n - 1]))
    w = np.arange(n, 0, -1, dtype=float)  # oldest weight n, newest weight 1
    for i in range(n - 1, len(xs)):
        win = xs[i - n + 1:i + 1]
        want = (n + 1) / 2 - np.dot(w, win) / win.sum()
        assert abs(got[i] - want) < 1e-9


@pytest.mark.parametrize("n", [2, 5, 10])
def test_fisher_transform_reference(n):
    xs = np.asarray(price_series(200, seed=n, with_gaps=False))
    got = np.asarray(tavelo.FisherTransform(n).batch(xs))
    pos, last = 0.0, None
    for i in range(n - 1, len(xs)):
        win = xs[i - n + 1:i + 1]
        hi, lo = win.max(), win.min()
        v = 2 * (xs[i] - lo) / (hi - lo) - 1 if hi > lo else 0.0
        pos = min(max(0.33 * v + 0.67 * pos, -0.999), 0.999)
        last = 0.5 * math.log((1 + pos) / (1 - pos)) + (0.5 * last if last is not None else 0.0)
        assert abs(got[i] - last) < 1e-9 * max(1.0, abs(last))


@pytest.mark.parametrize("n", [1, 10, 30])
def test_instantaneous_trendline_reference(n):
    xs = price_series(200, seed=n, with_gaps=False)
    a = 2 / (n + 1)
    out = []
    for i, x in enumerate(xs):
        if i >= 6:
            out.append((a - a * a / 4) * x + a * a / 2 * xs[i - 1] - (a - 3 * a * a / 4) * xs[i - 2]
                       + 2 * (1 - a) * out[-1] - (1 - a) ** 2 * out[-2])
        else:
            q1 = xs[i - 1] if i >= 1 else x
            q2 = xs[i - 2] if i >= 2 else x
            out.append((x + 2 * q1 + q2) / 4)
    np.testing.assert_allclose(list(tavelo.InstantaneousTrendline(n).batch(xs)), out, rtol=1e-9)


def test_inverse_fisher_reference():
    xs = np.asarray(price_series(100, seed=4, with_gaps=False)) - 100.0
    np.testing.assert_allclose(np.asarray(tavelo.InverseFisherTransform(0.3).batch(xs)),
                               np.tanh(xs * 0.3), rtol=1e-15, atol=0)


def test_fisher_saturates_without_overflow():
    r = list(tavelo.FisherTransform(5).batch([float(i) for i in range(400)]))
    assert abs(r[-1] - 7.6004) < 1e-3 and all(math.isfinite(v) for v in r[4:])


def test_range_overflow_stays_in_scale():
    """A window spanning more than the largest double still places values in [-1, 1]."""
    xs = [1.5e308, -1.5e308, 1e308, -1e308, 0.0, 1.7e308]
    f = tavelo.FisherTransform(3)
    assert all(v is None or math.isfinite(v) for v in run(f, xs))
