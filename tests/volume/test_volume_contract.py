"""The batch contract of every volume class: batch equals update bit for bit
(also split in two and continued by update), reset equals fresh, the column
checks stop at the first bad bar after feeding the bars before it, unequal
lengths change nothing, and the period checks."""
import math

import pytest

import tavelo
from harness import (assert_rows_equal, check_batch_equals_update, check_period_errors,
                     check_reset_equals_fresh, update_as_row)
from volume_data import candles, columns

T = tavelo._tavelo
HLCV = ("high", "low", "close", "volume")
CV = ("close", "volume")

# (make, batch columns, width, equal-length text or None)
CASES = {
    "OBV": (T.OBV, CV, 1, "close and volume must be equal length"),
    "VolumePriceTrend": (T.VolumePriceTrend, CV, 1, "close and volume must be equal length"),
    "NVI": (T.NVI, CV, 1, "close and volume must be equal length"),
    "PVI": (T.PVI, CV, 1, "close and volume must be equal length"),
    "ADL": (T.ADL, HLCV, 1, "high, low, close, volume must be equal length"),
    "IntradayIntensity": (T.IntradayIntensity, HLCV, 1, "high, low, close, volume must be equal length"),
    "Wad": (T.Wad, ("high", "low", "close"), 1, "high, low, close must be equal length"),
    "TradeVolumeIndex": (lambda: T.TradeVolumeIndex(0.5), CV, 1, "close and volume must be equal length"),
    "ForceIndex": (lambda: T.ForceIndex(5), CV, 1, "close and volume must be equal length"),
    "MarketFacilitationIndex": (T.MarketFacilitationIndex, ("high", "low", "volume"), 1,
                                "high, low, volume must be equal length"),
    "BetterVolume": (lambda: T.BetterVolume(6), ("open",) + HLCV, 1,
                     "open, high, low, close, volume must be equal length"),
    "VWAP": (T.VWAP, HLCV, 1, "high, low, close, volume must be equal length"),
    "AnchoredVWAP": (T.AnchoredVWAP, HLCV, 1, "high, low, close, volume must be equal length"),
    "RollingVWAP": (lambda: T.RollingVWAP(7), HLCV, 1, "high, low, close, volume must be equal length"),
    "VWMA": (lambda: T.VWMA(7), CV, 1, "close and volume must be equal length"),
    "EVWMA": (lambda: T.EVWMA(7), CV, 1, "close and volume must be equal length"),
    "VolumeWeightedMacd": (lambda: T.VolumeWeightedMacd(3, 8, 4), CV, 3,
                           "close and volume must be equal length"),
    "VolumeOscillator": (lambda: T.VolumeOscillator(3, 8), ("volume",), 1, None),
    "VolumeRsi": (lambda: T.VolumeRsi(5), CV, 1, "close and volume must be equal length"),
    "VZO": (lambda: T.VZO(5), CV, 1, "close and volume must be equal length"),
    "TSV": (lambda: T.TSV(5), CV, 1, "close and volume must be equal length"),
    "MFI": (lambda: T.MFI(5), HLCV, 1, "high, low, close, volume must be equal length"),
    "ChaikinMoneyFlow": (lambda: T.ChaikinMoneyFlow(5), HLCV, 1,
                         "high, low, close, volume must be equal length"),
    "ChaikinOscillator": (lambda: T.ChaikinOscillator(3, 8), HLCV, 1,
                          "high, low, close, volume must be equal length"),
    "TwiggsMoneyFlow": (lambda: T.TwiggsMoneyFlow(5), HLCV, 1,
                        "high, low, close, volume must be equal length"),
    "AdOscillator": (T.AdOscillator, ("high", "low", "close"), 1, "high, low, close must be equal length"),
    "KVO": (lambda: T.KVO(4, 9), HLCV, 1, "high, low, close, volume must be equal length"),
    "DemandIndex": (lambda: T.DemandIndex(5), HLCV, 1, "high, low, close, volume must be equal length"),
    "EaseOfMovement": (lambda: T.EaseOfMovement(5, 1000.0), ("high", "low", "volume"), 1,
                       "high, low, volume must be equal length"),
}

BARS = candles()


@pytest.mark.parametrize("name", sorted(CASES))
def test_batch_equals_update_and_reset(name):
    make, names, width, _ = CASES[name]
    # ChaikinOscillator's batch_fast is a vectorised kernel, equal to update
    # only to rounding on clean fresh input (tests/kernels covers it).
    methods = ["batch"] + (["batch_fast"] if hasattr(make(), "batch_fast")
                           and name != "ChaikinOscillator" else [])
    for m in methods:
        check_batch_equals_update(make, [(b,) for b in BARS],
                                  lambda a, b: columns(BARS, names, a, b), width=width,
                                  method=m, splits=(0.3, 0.5))
    check_reset_equals_fresh(make, [(b,) for b in BARS], width=width)


@pytest.mark.parametrize("name", sorted(CASES))
def test_update_accepts_dict_candle(name):
    make, _, width, _ = CASES[name]
    a, b = make(), make()
    for o, h, l, c, v, ts in BARS[:40]:
        ra = a.update({"open": o, "high": h, "low": l, "close": c, "volume": v})
        rb = b.update((o, h, l, c, v, ts))
        assert_rows_equal([update_as_row(ra, width)], [update_as_row(rb, width)], name)


@pytest.mark.parametrize("name", sorted(CASES))
def test_unequal_lengths_change_nothing(name):
    make, names, width, text = CASES[name]
    if text is None:
        return
    obj, ref = make(), make()
    cols = list(columns(BARS, names, 0, 20))
    cols[-1] = cols[-1][:-1]
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == text
    for bar in BARS[:30]:
        assert_rows_equal([update_as_row(obj.update(bar), width)],
                          [update_as_row(ref.update(bar), width)], name)


@pytest.mark.parametrize("name", sorted(CASES))
def test_empty_batch(name):
    make, names, width, _ = CASES[name]
    obj = make()
    out = obj.batch(*[[] for _ in names])
    assert len(out) == 0
    assert obj.is_ready() == make().is_ready()


def _bad_bar(names):
    """A bar index 3 made invalid in a column the class has, with its message."""
    if "volume" in names:
        return "volume", -1.0, "volume must be non-negative"
    return "high", -1e9, "high must be >= low"


@pytest.mark.parametrize("name", sorted(CASES))
def test_bad_bar_feeds_the_bars_before_it(name):
    make, names, width, _ = CASES[name]
    col, value, text = _bad_bar(names)
    cols = [list(c) for c in columns(BARS, names, 0, 10)]
    cols[names.index(col)][3] = value
    obj = make()
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == "invalid candle: " + text
    ref = make()
    if name == "ChaikinOscillator":
        fed = []  # checks every bar first and feeds nothing
    else:
        fed = BARS[:3]
    for bar in fed:
        ref.update(bar)
    for bar in BARS[3:30]:
        assert_rows_equal([update_as_row(obj.update(bar), width)],
                          [update_as_row(ref.update(bar), width)], name)


@pytest.mark.parametrize("name", sorted(CASES))
def test_non_finite_bar_in_batch(name):
    make, names, _, _ = CASES[name]
    col = "volume" if names == ("volume",) else names[-2] if names[-1] == "volume" else names[-1]
    cols = [list(c) for c in columns(BARS, names, 0, 5)]
    cols[names.index(col)][1] = math.nan
    with pytest.raises(ValueError) as e:
        make().batch(*cols)
    want = "volume must be finite" if col == "volume" else "open, high, low, close must all be finite"
    assert str(e.value) == "invalid candle: " + want


@pytest.mark.parametrize("candle,text", [
    ((1.0, 2.0, 0.5, 1.0, -1.0, 0), "volume must be non-negative"),
    ((1.0, 2.0, 0.5, 1.0, math.inf, 0), "volume must be finite"),
    ((1.0, 0.5, 2.0, 1.0, 1.0, 0), "high must be >= low"),
    ((1.0, 2.0, 0.5, math.nan, 1.0, 0), "open, high, low, close must all be finite"),
])
@pytest.mark.parametrize("name", sorted(CASES))
def test_update_rejects_invalid_candle(name, candle, text):
    make, _, width, _ = CASES[name]
    obj, ref = make(), make()
    with pytest.raises(ValueError) as e:
        obj.update(candle)
    assert str(e.value) == "invalid candle: " + text
    for bar in BARS[:20]:
        assert_rows_equal([update_as_row(obj.update(bar), width)],
                          [update_as_row(ref.update(bar), width)], name)


@pytest.mark.parametrize("cls", [T.ForceIndex, T.BetterVolume, T.RollingVWAP, T.VWMA, T.EVWMA,
                                 T.VolumeRsi, T.VZO, T.TSV, T.MFI, T.ChaikinMoneyFlow,
                                 T.TwiggsMoneyFlow, T.DemandIndex, T.EaseOfMovement])
def test_period_errors(cls):
    check_period_errors(cls)
    cls(16_777_216)


@pytest.mark.parametrize("build,text", [
    (lambda: T.VolumeOscillator(0, 5), "period must be greater than zero"),
    (lambda: T.VolumeOscillator(5, 0), "period must be greater than zero"),
    (lambda: T.VolumeOscillator(28, 28), "invalid period: VolumeOscillator needs fast < slow"),
    (lambda: T.VolumeOscillator(3, 16_777_217),
     "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"),
    (lambda: T.ChaikinOscillator(10, 10), "invalid period: Chaikin Oscillator needs fast < slow"),
    (lambda: T.ChaikinOscillator(0, 10), "period must be greater than zero"),
    (lambda: T.ChaikinOscillator(11, 0), "period must be greater than zero"),
    (lambda: T.ChaikinOscillator(3, 16_777_217),
     "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"),
    (lambda: T.KVO(55, 55), "invalid period: KVO needs fast < slow"),
    (lambda: T.KVO(0, 55), "period must be greater than zero"),
    (lambda: T.KVO(3, 16_777_217),
     "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"),
    (lambda: T.VolumeWeightedMacd(26, 26, 9),
     "invalid period: fast period must be strictly less than slow period"),
    (lambda: T.VolumeWeightedMacd(30, 26, 0), "period must be greater than zero"),
    (lambda: T.VolumeWeightedMacd(3, 26, 16_777_217),
     "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"),
    (lambda: T.VolumeWeightedMacd(3, 16_777_217, 2),
     "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"),
    (lambda: T.EaseOfMovement(0, -1.0), "period must be greater than zero"),
    (lambda: T.EaseOfMovement(3, 0.0), "multiplier must be greater than zero"),
    (lambda: T.EaseOfMovement(3, -1.0), "multiplier must be greater than zero"),
    (lambda: T.EaseOfMovement(3, math.inf), "multiplier must be greater than zero"),
    (lambda: T.EaseOfMovement(3, math.nan), "multiplier must be greater than zero"),
    (lambda: T.TradeVolumeIndex(-0.5),
     "invalid parameter: trade volume index min_tick must be finite and non-negative"),
    (lambda: T.TradeVolumeIndex(math.nan),
     "invalid parameter: trade volume index min_tick must be finite and non-negative"),
    (lambda: T.TradeVolumeIndex(math.inf),
     "invalid parameter: trade volume index min_tick must be finite and non-negative"),
])
def test_constructor_errors(build, text):
    with pytest.raises(ValueError) as e:
        build()
    assert str(e.value) == text


def test_constructors_accept_edges():
    T.TradeVolumeIndex(0.0)
    T.TradeVolumeIndex(-0.0)
    T.EaseOfMovement(1, 5e-324)
    T.ChaikinOscillator(16_777_215, 16_777_216)


@pytest.mark.parametrize("obj,text,warmup,name", [
    (T.OBV(), "OBV()", 1, "OBV"),
    (T.VolumePriceTrend(), "VolumePriceTrend()", 1, "VPT"),
    (T.NVI(5.0), "NVI()", 1, "NVI"),
    (T.PVI(), "PVI()", 1, "PVI"),
    (T.ADL(), "ADL()", 1, "ADL"),
    (T.IntradayIntensity(), "IntradayIntensity()", 1, "IntradayIntensity"),
    (T.Wad(), "Wad()", 2, "Wad"),
    (T.TradeVolumeIndex(), "TradeVolumeIndex(min_tick=0.25)", 2, "TradeVolumeIndex"),
    (T.TradeVolumeIndex(1.0), "TradeVolumeIndex(min_tick=1)", 2, "TradeVolumeIndex"),
    (T.ForceIndex(), "ForceIndex(period=13)", 14, "ForceIndex"),
    (T.MarketFacilitationIndex(), "MarketFacilitationIndex()", 1, "MarketFacilitationIndex"),
    (T.BetterVolume(), "BetterVolume(period=14)", 14, "BetterVolume"),
    (T.AnchoredVWAP(), "AnchoredVWAP()", 1, "AnchoredVWAP"),
    (T.RollingVWAP(5), "RollingVWAP(period=5)", 5, "RollingVWAP"),
    (T.VWMA(4), "VWMA(period=4)", 4, "VWMA"),
    (T.EVWMA(), "EVWMA(period=20)", 20, "EVWMA"),
    (T.VolumeWeightedMacd(), "VolumeWeightedMacd(fast=12, slow=26, signal=9)", 34, "VolumeWeightedMacd"),
    (T.VolumeOscillator(), "VolumeOscillator(fast=14, slow=28)", 28, "VolumeOscillator"),
    (T.VolumeRsi(), "VolumeRsi(period=14)", 15, "VolumeRsi"),
    (T.VZO(), "VZO(period=14)", 15, "VZO"),
    (T.TSV(), "TSV(period=18)", 19, "TSV"),
    (T.ChaikinMoneyFlow(), "ChaikinMoneyFlow(period=20)", 20, "CMF"),
    (T.ChaikinOscillator(), "ChaikinOscillator(fast=3, slow=10)", 10, "ChaikinOscillator"),
    (T.TwiggsMoneyFlow(), "TwiggsMoneyFlow(period=21)", 22, "TwiggsMoneyFlow"),
    (T.AdOscillator(), "AdOscillator()", 14, "WilliamsAdOscillator"),
    (T.KVO(), "KVO(fast=34, slow=55)", 56, "KVO"),
    (T.DemandIndex(), "DemandIndex(period=10)", 11, "DemandIndex"),
    (T.EaseOfMovement(), "EaseOfMovement(period=14, divisor=100000000)", 15, "EaseOfMovement"),
])
def test_repr_name_warmup(obj, text, warmup, name):
    assert repr(obj) == text
    assert obj.warmup_period() == warmup
    assert obj.name() == name


@pytest.mark.parametrize("obj", [T.VWAP(), T.MFI()])
def test_default_repr(obj):
    assert repr(obj).startswith("<tavelo._tavelo.")


def test_getters():
    assert T.VolumeWeightedMacd().periods == (12, 26, 9)
    assert T.VolumeOscillator().periods == (14, 28)
    assert T.ChaikinOscillator().periods == (3, 10)
    assert T.KVO().periods == (34, 55)
    assert T.EaseOfMovement(3, 2.5).divisor == 2.5
    assert T.TradeVolumeIndex(0.125).min_tick == 0.125
    assert T.RollingVWAP(9).period == 9
