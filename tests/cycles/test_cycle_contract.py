"""The common surface of the cycle filters: batch == update bit for bit (also
split and continued), reset == fresh, non-finite inputs skipped, warm-up counts,
names and reprs."""
import array
import math

import pytest

import tavelo
from harness import (assert_rows_equal, as_rows, check_batch_equals_update, check_price_class,
                     check_reset_equals_fresh, price_series, same_bits, update_as_row)

# (factory, name text, repr text, warmup_period, batch_fast present, output width)
CLASSES = [
    (lambda: tavelo.SuperSmoother(10), "SuperSmoother", "SuperSmoother(period=10)", 1, True, 1),
    (lambda: tavelo.HIGHPASS(), "HighpassFilter", "HIGHPASS(period=48)", 1, True, 1),
    (lambda: tavelo.Decycler(20), "Decycler", "Decycler(period=20)", 1, True, 1),
    (lambda: tavelo.DecyclerOscillator(10, 30), "DecyclerOscillator",
     "DecyclerOscillator(fast=10, slow=30)", 1, True, 1),
    (lambda: tavelo.RoofingFilter(), "RoofingFilter", "RoofingFilter(lp_period=10, hp_period=48)",
     1, True, 1),
    (lambda: tavelo.BANDPASS(), "BandpassFilter", "BANDPASS(period=20, bandwidth=0.3)", 1, True, 1),
    (lambda: tavelo.EVENBETTERSINE(), "EvenBetterSinewave",
     "EVENBETTERSINE(hp_period=40, ssf_length=10)", 3, True, 1),
    (lambda: tavelo.REFLEX(), "Reflex", "REFLEX(period=20)", 21, True, 1),
    (lambda: tavelo.TRENDFLEX(7), "Trendflex", "TRENDFLEX(period=7)", 8, True, 1),
    (lambda: tavelo.UNIVERSALOSC(), "UniversalOscillator", "UNIVERSALOSC(period=20)", 3, True, 1),
    (lambda: tavelo.HT_PHASOR(), "HT_PHASOR", "HT_PHASOR()", 22, False, 2),
    (lambda: tavelo.HilbertDominantCycle(), "HilbertDominantCycle", "HilbertDominantCycle()", 50,
     True, 1),
    (lambda: tavelo.AdaptiveCycle(), "AdaptiveCycle", "AdaptiveCycle()", 50, True, 1),
    (lambda: tavelo.HT_DCPHASE(), "HT_DCPHASE", "HT_DCPHASE()", 50, True, 1),
    (lambda: tavelo.SineWave(), "SineWave", "SineWave()", 50, True, 1),
    (lambda: tavelo.HT_TRENDMODE(), "HT_TRENDMODE", "HT_TRENDMODE()", 50, True, 1),
    (lambda: tavelo.MAMA(), "MAMA", "MAMA(fast_limit=0.5, slow_limit=0.05)", 33, False, 2),
    (lambda: tavelo.FAMA(1.0, 0.25), "FAMA", "FAMA(fast_limit=1, slow_limit=0.25)", 33, True, 1),
    (lambda: tavelo.FisherTransform(9), "FisherTransform", "FisherTransform(period=9)", 9, True, 1),
    (lambda: tavelo.InverseFisherTransform(0.5), "InverseFisherTransform",
     "InverseFisherTransform(scale=0.5)", 1, True, 1),
    (lambda: tavelo.CenterOfGravity(10), "CenterOfGravity", "CenterOfGravity(period=10)", 10,
     True, 1),
    (lambda: tavelo.CyberneticCycle(10), "CyberneticCycle", "CyberneticCycle(period=10)", 1, True,
     1),
    (lambda: tavelo.InstantaneousTrendline(10), "InstantaneousTrendline",
     "InstantaneousTrendline(period=10)", 1, True, 1),
    (lambda: tavelo.EhlersStochastic(10), "EhlersStochastic", "EhlersStochastic(period=10)", 10,
     True, 1),
    (lambda: tavelo.AUTOCORRPGRAM(), "AutocorrelationPeriodogram",
     "AUTOCORRPGRAM(min_period=10, max_period=48)", 51, True, 1),
    (lambda: tavelo.ADAPTIVERSI(), "AdaptiveRsi", "ADAPTIVERSI(period=14)", 15, True, 1),
    (lambda: tavelo.EmpiricalModeDecomposition(), "EmpiricalModeDecomposition",
     "EmpiricalModeDecomposition(period=20, fraction=0.1)", 50, True, 1),
]
IDS = [c[1] for c in CLASSES]


@pytest.mark.parametrize("make,name,rep,warm,fast,width", CLASSES, ids=IDS)
def test_surface(make, name, rep, warm, fast, width):
    obj = make()
    assert obj.name() == name
    assert repr(obj) == rep
    assert obj.warmup_period() == warm
    assert hasattr(obj, "batch_fast") == fast
    assert not obj.is_ready()


@pytest.mark.parametrize("make,name,rep,warm,fast,width", CLASSES, ids=IDS)
def test_batch_equals_update(make, name, rep, warm, fast, width):
    xs = price_series(400, seed=11)
    methods = ("batch", "batch_fast") if fast else ("batch",)
    for m in methods:
        check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), width=width,
                                  method=m, splits=(0.1, 0.5, 0.9))
    check_reset_equals_fresh(make, [(x,) for x in xs], width=width)


@pytest.mark.parametrize("make,name,rep,warm,fast,width", CLASSES, ids=IDS)
def test_first_value_comes_at_warmup(make, name, rep, warm, fast, width):
    """warmup_period counts the finite inputs up to the first answer; the
    non-finite ones in between do not count and answer None."""
    obj = make()
    xs = [100.0 + 3.0 * math.sin(i * 0.7) + 0.1 * i for i in range(warm + 5)]
    got = []
    for i, x in enumerate(xs):
        if i % 4 == 1:
            assert obj.update(float("nan")) is None
            assert obj.update(float("inf")) is None
        got.append(obj.update(x))
    assert all(g is None for g in got[:warm - 1])
    assert got[warm - 1] is not None
    assert obj.is_ready()
    obj.reset()
    assert not obj.is_ready()


@pytest.mark.parametrize("make,name,rep,warm,fast,width", CLASSES, ids=IDS)
def test_nan_is_invisible(make, name, rep, warm, fast, width):
    xs = price_series(150, seed=3, with_gaps=False)
    gapped = []
    for i, x in enumerate(xs):
        gapped.append(x)
        if i % 17 == 5:
            gapped.append(float("nan") if i % 2 else float("-inf"))
    want = [r for r in as_rows(make().batch(xs), width)]
    got = [r for r, x in zip(as_rows(make().batch(gapped), width), gapped) if math.isfinite(x)]
    assert_rows_equal(got, want, "gaps")


@pytest.mark.parametrize("make,name,rep,warm,fast,width", CLASSES, ids=IDS)
def test_empty_and_array_inputs(make, name, rep, warm, fast, width):
    obj = make()
    out = obj.batch([])
    if width == 1:
        assert isinstance(out, array.array) and out.typecode == "d" and len(out) == 0
    else:
        assert out.shape == (0, 2)
    xs = price_series(200, seed=5, with_gaps=False)
    a = as_rows(make().batch(array.array("d", xs)), width)
    b = as_rows(make().batch(tuple(xs)), width)
    assert_rows_equal(a, b, "array vs tuple")


def test_value_getters_track_last_output():
    xs = price_series(120, seed=9, with_gaps=False)
    for make in (lambda: tavelo.SuperSmoother(5), lambda: tavelo.BANDPASS(),
                 lambda: tavelo.FAMA(), lambda: tavelo.SineWave(), lambda: tavelo.HT_DCPHASE(),
                 lambda: tavelo.AUTOCORRPGRAM(), lambda: tavelo.FisherTransform(4)):
        obj = make()
        assert obj.value is None
        last = None
        for x in xs:
            r = obj.update(x)
            if r is not None:
                last = r
            assert obj.value == last
        obj.reset()
        assert obj.value is None


def test_sine_wave_lead():
    s = tavelo.SineWave()
    assert s.lead == 0.0
    xs = [100 + 10 * math.sin(2 * math.pi * t / 20) for t in range(1, 80)]
    ph = tavelo.HT_DCPHASE()
    for x in xs:
        v = s.update(x)
        p = ph.update(x)
        if v is not None:
            r = p * 0.017453292519943295
            assert same_bits(v, math.sin(r))
            assert same_bits(s.lead, math.sin(r + 0.7853981633974483))
    s.reset()
    assert s.lead == 0.0 and s.value is None


def test_mama_and_fama_agree():
    xs = price_series(300, seed=2)
    m = as_rows(tavelo.MAMA(0.6, 0.1).batch(xs), 2)
    f = as_rows(tavelo.FAMA(0.6, 0.1).batch(xs), 1)
    assert_rows_equal([r[1] for r in m], f, "fama column")
