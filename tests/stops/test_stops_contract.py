"""The common contract of every stop and trend class: batch equals the update
loop bit for bit (also split and continued), reset equals a fresh object, the
column-length texts, a bad bar that stops a batch after feeding the bars
before it, candle conversion failures that leave the state alone, names,
warm-up lengths and reprs."""
import math

import pytest

import tavelo
from harness import (as_rows, assert_rows_equal, check_batch_equals_update,
                     check_reset_equals_fresh, update_as_row)
from stops_data import (HIGH_BELOW_LOW, HIGH_BELOW_OC, HL_LENGTH, HLC_LENGTH, LOW_ABOVE_OC,
                        NAN, NOT_FINITE, SHAPE_TEXT, bar, candles, hlc_bars)

# name, constructor arguments, batch columns, width of a row, name(), warmup_period()
CANDLE_CLASSES = [
    ("PSAR", (), "hlc", 1, "PSAR", 2),
    ("PSAR", (0.05, 0.1, 0.3), "hlc", 1, "PSAR", 2),
    ("SAREXT", (), "hlc", 1, "SAREXT", 2),
    ("SAREXT", (-105.0, 0.1, 0.02, 0.03, 0.25, 0.01, 0.02, 0.1), "hlc", 1, "SAREXT", 2),
    ("Alligator", (), "hl", 3, "Alligator", 13),
    ("Alligator", (3, 5, 2), "hl", 3, "Alligator", 5),
    ("GatorOscillator", (), "hlc", 2, "GatorOscillator", 13),
    ("DonchianStop", (4,), "hl", 2, "DonchianStop", 4),
    ("HiLoActivator", (), "hlc", 1, "HiLoActivator", 4),
    ("HiLoActivator", (1,), "hlc", 1, "HiLoActivator", 2),
    ("TTM_TREND", (), "hlc", 1, "TtmTrend", 6),
    ("TimeBasedStop", (7,), "hlc", 1, "TimeBasedStop", 1),
    ("SuperTrend", (), "hlc", 2, "SuperTrend", 10),
    ("SuperTrend", (3, 1.5), "hlc", 2, "SuperTrend", 3),
    ("AtrTrailingStop", (5, 1.0), "hlc", 1, "AtrTrailingStop", 5),
    ("VoltyStop", (5, 1.5), "hlc", 1, "VoltyStop", 5),
    ("YoyoExit", (5, 1.0), "hlc", 1, "YoyoExit", 5),
    ("AtrRatchet", (5, 2.0, 0.3), "hlc", 2, "AtrRatchet", 5),
    ("ChandelierExit", (), "hlc", 2, "ChandelierExit", 22),
    ("ChandeKrollStop", (), "hlc", 2, "ChandeKrollStop", 18),
    ("Nrtr", (1.0,), "hlc", 2, "Nrtr", 1),
    ("ModifiedMaStop", (5,), "hlc", 2, "ModifiedMaStop", 5),
    ("KaseDevStop", (6, 1.5), "hlc", 2, "KaseDevStop", 7),
    ("ElderSafeZone", (5, 1.0), "hlc", 2, "ElderSafeZone", 6),
]
IDS = [f"{c[0]}{c[1]}" for c in CANDLE_CLASSES]
PRICE_CLASSES = [("PercentageTrailingStop", (2.0,)), ("StepTrailingStop", (0.5,)),
                 ("RenkoTrailingStop", (0.75,))]

BARS = hlc_bars(candles(400))


def batch_columns(kind, bars):
    cols = [[b[1] for b in bars], [b[2] for b in bars]]
    if kind == "hlc":
        cols.append([b[3] for b in bars])
    return tuple(cols)


def update_row(obj, b, width):
    """An update answer as a batch row; tuple elements that are None read NaN."""
    v = obj.update(b)
    if isinstance(v, tuple):
        v = tuple(NAN if x is None else x for x in v)
    return update_as_row(v, width)


@pytest.mark.parametrize("name,args,kind,width,text,warmup", CANDLE_CLASSES, ids=IDS)
def test_batch_equals_update_and_reset(name, args, kind, width, text, warmup):
    cls = getattr(tavelo, name)
    make = lambda: cls(*args)  # noqa: E731
    check_batch_equals_update(make, [(b,) for b in BARS],
                              lambda a, z: batch_columns(kind, BARS[a:z]), width=width,
                              splits=(0.0, 0.3, 0.77, 1.0))
    check_reset_equals_fresh(make, [(b,) for b in BARS], width=width)
    obj = make()
    assert obj.name() == text
    assert obj.warmup_period() == warmup


def test_ichimoku_batch_equals_update_with_undefined_lines():
    """Ichimoku's tuple elements may be None; the batch cell is then NaN."""
    bars = BARS[:200]
    for args in [(), (2, 3, 5, 1), (3, 7, 11, 4)]:
        ref = tavelo.Ichimoku(*args)
        want = [update_row(ref, b, 5) for b in bars]
        for cut in (0, 37, 200):
            obj = tavelo.Ichimoku(*args)
            got = as_rows(obj.batch(*batch_columns("hlc", bars[:cut])), 5) + \
                as_rows(obj.batch(*batch_columns("hlc", bars[cut:])), 5)
            assert_rows_equal(got, want, f"Ichimoku{args} split at {cut}")
        obj.reset()
        assert not obj.is_ready()
        assert_rows_equal([update_row(obj, b, 5) for b in bars], want, "reset")


@pytest.mark.parametrize("name,args", PRICE_CLASSES)
def test_price_stops_batch_and_batch_fast_equal_update(name, args):
    import random
    rng = random.Random(3)
    xs, x = [], 50.0
    for i in range(500):
        x += rng.gauss(0, 1)
        xs.append(x)
    xs[17], xs[200], xs[201], xs[333] = NAN, float("inf"), float("-inf"), NAN
    cls = getattr(tavelo, name)
    for method in ("batch", "batch_fast"):
        check_batch_equals_update(lambda: cls(*args), [(v,) for v in xs],
                                  lambda a, z: (xs[a:z],), method=method, splits=(0.0, 0.5))
    check_reset_equals_fresh(lambda: cls(*args), [(v,) for v in xs])
    obj = cls(*args)
    assert obj.warmup_period() == 1 and obj.name() == name and not obj.is_ready()
    assert obj.update(NAN) is None and not obj.is_ready()
    assert len(obj.batch([])) == 0 and len(obj.batch_fast([])) == 0


@pytest.mark.parametrize("name,args,kind,width,text,warmup", CANDLE_CLASSES, ids=IDS)
def test_unequal_columns(name, args, kind, width, text, warmup):
    obj = getattr(tavelo, name)(*args)
    cols = list(batch_columns(kind, BARS[:5]))
    cols[1] = cols[1][:4]
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == (HLC_LENGTH if kind == "hlc" else HL_LENGTH)


BAD_BARS = [
    ((NAN, 1.0, 1.0), NOT_FINITE), ((2.0, float("inf"), 1.0), NOT_FINITE),
    ((2.0, 1.0, NAN), NOT_FINITE), ((1.0, 2.0, 1.5), HIGH_BELOW_LOW),
    ((2.0, 1.0, 2.5), HIGH_BELOW_OC), ((2.0, 1.0, 0.5), LOW_ABOVE_OC),
]


@pytest.mark.parametrize("bad,text", BAD_BARS)
@pytest.mark.parametrize("name,args,kind,width,cname,warmup", CANDLE_CLASSES[::3], ids=IDS[::3])
def test_bad_bar_stops_batch_after_feeding_the_bars_before(name, args, kind, width, cname,
                                                           warmup, bad, text):
    if kind == "hl" and text in (HIGH_BELOW_OC, LOW_ABOVE_OC) or (kind == "hl" and bad[2] != bad[2]):
        pytest.skip("a high/low batch has no close to check")
    cls = getattr(tavelo, name)
    good = BARS[:30]
    cols = [list(c) for c in batch_columns(kind, good)]
    for k in range(len(cols)):
        cols[k].insert(20, bad[k])
    obj = cls(*args)
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == text
    ref = cls(*args)
    for b in good[:20]:
        ref.update(b)
    tail = [update_row(obj, b, width) for b in good[20:]]
    assert_rows_equal(tail, [update_row(ref, b, width) for b in good[20:]], "after bad bar")


@pytest.mark.parametrize("name,args,kind,width,text,warmup", CANDLE_CLASSES, ids=IDS)
def test_candle_conversion_failure_leaves_state(name, args, kind, width, text, warmup):
    obj = getattr(tavelo, name)(*args)
    ref = getattr(tavelo, name)(*args)
    for b in BARS[:10]:
        obj.update(b)
        ref.update(b)
    with pytest.raises(ValueError) as e:
        obj.update((1.0, 2.0, 3.0, 1.5, 0.0, 0))
    assert str(e.value) == HIGH_BELOW_LOW
    with pytest.raises(ValueError) as e:
        obj.update({"open": 1.0, "high": 2.0, "low": 0.5, "close": 1.0})
    assert str(e.value) == "candle missing key 'volume'"
    for bad in [(1.0, 2.0), "x", None]:
        # The shape text comes from the shared candle conversion.
        with pytest.raises((TypeError, ValueError)) as e:
            obj.update(bad)
        assert str(e.value) == SHAPE_TEXT
    assert_rows_equal([update_row(obj, b, width) for b in BARS[10:40]],
                      [update_row(ref, b, width) for b in BARS[10:40]], "after refused candle")


@pytest.mark.parametrize("name,args,kind,width,text,warmup", CANDLE_CLASSES, ids=IDS)
def test_empty_batch_changes_nothing(name, args, kind, width, text, warmup):
    obj = getattr(tavelo, name)(*args)
    for b in BARS[:3]:
        obj.update(b)
    res = obj.batch(*batch_columns(kind, []))
    if width == 1:
        assert len(res) == 0
    else:
        assert res.shape == (0, width)
    ref = getattr(tavelo, name)(*args)
    for b in BARS[:3]:
        ref.update(b)
    assert_rows_equal([update_row(obj, b, width) for b in BARS[3:30]],
                      [update_row(ref, b, width) for b in BARS[3:30]], "after empty batch")


def test_dict_candle_is_accepted():
    obj = tavelo.SuperTrend(1, 1.0)
    d = {"open": 9.0, "high": 10.0, "low": 8.0, "close": 9.0, "volume": 0.0}
    assert obj.update(d) == obj.__class__(1, 1.0).update(bar(10.0, 8.0, 9.0))


REPRS = [
    (tavelo.SAREXT(1.0, 0.5), "SAREXT()"),
    (tavelo.Ichimoku(), "Ichimoku(tenkan_period=9, kijun_period=26, senkou_b_period=52, displacement=26)"),
    (tavelo.Alligator(), "Alligator(jaw=13, teeth=8, lips=5)"),
    (tavelo.DonchianStop(), "DonchianStop(period=10)"),
    (tavelo.HiLoActivator(), "HiLoActivator(period=3)"),
    (tavelo.TTM_TREND(), "TTM_TREND(period=6)"),
    (tavelo.TimeBasedStop(), "TimeBasedStop(max_bars=5)"),
    (tavelo.SuperTrend(), "SuperTrend(atr_period=10, multiplier=3)"),
    (tavelo.SuperTrend(7, 2.5), "SuperTrend(atr_period=7, multiplier=2.5)"),
    (tavelo.AtrTrailingStop(), "AtrTrailingStop(atr_period=14, multiplier=3)"),
    (tavelo.VoltyStop(), "VoltyStop(atr_period=14, multiplier=2)"),
    (tavelo.YoyoExit(), "YoyoExit(atr_period=14, multiplier=2)"),
    (tavelo.AtrRatchet(), "AtrRatchet(atr_period=14, start_mult=4, increment=0.1)"),
    (tavelo.ChandelierExit(), "ChandelierExit(period=22, multiplier=3)"),
    (tavelo.ChandeKrollStop(), "ChandeKrollStop(atr_period=10, atr_multiplier=1, stop_period=9)"),
    (tavelo.Nrtr(), "Nrtr(pct=2)"),
    (tavelo.ModifiedMaStop(), "ModifiedMaStop(period=14)"),
    (tavelo.KaseDevStop(), "KaseDevStop(period=30, dev=1)"),
    (tavelo.ElderSafeZone(), "ElderSafeZone(period=14, coeff=2)"),
    (tavelo.PercentageTrailingStop(), "PercentageTrailingStop(percent=5)"),
    (tavelo.PercentageTrailingStop(0.5), "PercentageTrailingStop(percent=0.5)"),
    (tavelo.StepTrailingStop(1e8), "StepTrailingStop(step_size=100000000)"),
    (tavelo.RenkoTrailingStop(), "RenkoTrailingStop(block_size=1)"),
]


@pytest.mark.parametrize("obj,text", REPRS, ids=[t for _, t in REPRS])
def test_repr(obj, text):
    assert repr(obj) == text


def test_default_reprs_and_getters():
    assert repr(tavelo.PSAR()).startswith("<")
    assert repr(tavelo.GatorOscillator()).startswith("<")
    assert tavelo.Ichimoku().periods == (9, 26, 52, 26)
    assert tavelo.SuperTrend().params == (10, 3.0)
    assert tavelo.AtrTrailingStop().params == (14, 3.0)
    assert tavelo.VoltyStop().params == (14, 2.0)
    assert tavelo.YoyoExit().params == (14, 2.0) and tavelo.YoyoExit().in_trade is True
    assert tavelo.AtrRatchet().params == (14, 4.0, 0.1)
    assert tavelo.ChandelierExit().params == (22, 3.0)
    assert tavelo.ChandeKrollStop().params == (10, 1.0, 9)
    assert tavelo.KaseDevStop().params == (30, 1.0)
    assert tavelo.ElderSafeZone().params == (14, 2.0)
    assert tavelo.Nrtr().pct == 2.0 and tavelo.ModifiedMaStop().period == 14
    assert tavelo.DonchianStop().period == 10 and tavelo.HiLoActivator().period == 3
    assert tavelo.TTM_TREND().period == 6 and tavelo.TimeBasedStop().max_bars == 5
    assert tavelo.PercentageTrailingStop().percent == 5.0
    assert tavelo.StepTrailingStop().step_size == 1.0
    assert tavelo.RenkoTrailingStop().block_size == 1.0
    assert isinstance(tavelo.SuperTrend().params[0], int)
