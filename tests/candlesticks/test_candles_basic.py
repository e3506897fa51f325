"""The candle-shape measures and the one- and two-bar candlestick patterns:
worked values, independent references over random bars, the shared frame
(warm-up, readiness, reset, errors, batch continuation) and the surface."""
import array
import math

import numpy as np
import pytest

from candle_refs import (HIGH_BELOW_LOW, HIGH_BELOW_OC, LENGTH_TEXT, LOW_ABOVE_OC, NOT_FINITE,
                         ONE_BAR, TWO_BAR, VOLUME_NOT_FINITE, grid_bars, reference, walk_bars)
from harness import bits, check_batch_equals_update, check_reset_equals_fresh
from tavelo import _tavelo as t

ONE_BAR_NAMES = list(ONE_BAR)
TWO_BAR_NAMES = list(TWO_BAR)
LINE_NAMES = ["LongLine", "ShortLine"]
ALL_NAMES = ONE_BAR_NAMES + LINE_NAMES + TWO_BAR_NAMES
BARS_SEEN = {**{n: 1 for n in ONE_BAR_NAMES}, **{n: 2 for n in TWO_BAR_NAMES},
             "LongLine": 6, "ShortLine": 6}
WARMUP = {**{n: 1 for n in ONE_BAR_NAMES}, **{n: 2 for n in TWO_BAR_NAMES},
          "LongLine": 5, "ShortLine": 5}


def bar(o, h, l, c):
    return (float(o), float(h), float(l), float(c), 0.0, 0)


def feed(obj, bars):
    return [obj.update(bar(*b[:4])) for b in bars]


def cols(bars):
    return [[float(b[k]) for b in bars] for k in range(4)]


# ---------------------------------------------------------------- worked values

# (class, constructor kwargs, bars as (open, high, low, close), answer to the last bar)
WORKED = [
    ("CloseVsOpen", {}, [(100, 105, 100, 105)], 0.05),
    ("CloseVsOpen", {}, [(0, 5, 0, 3)], 0.0),
    ("CloseVsOpen", {}, [(-0.0, 5, -1, 3)], 0.0),
    ("CloseVsOpen", {}, [(-2, -1, -2, -1)], -0.5),
    ("HighLowRange", {}, [(100, 110, 100, 0 + 100)], 0.1),
    ("HighLowRange", {}, [(50, 110, 0, 0)], 0.0),
    ("HighLowRange", {}, [(50, 110, 50, 100)], 0.6),
    ("HighLowRange", {}, [(50, 60, 50, 50)], 0.2),
    ("BodySizePct", {}, [(7, 7, 7, 7)], 0.0),
    ("BodySizePct", {}, [(2, 10, 2, 10)], 1.0),
    ("WickRatio", {}, [(10, 10, 2, 10)], -1.0),
    ("WickRatio", {}, [(2, 10, 2, 2)], 1.0),
    ("WickRatio", {}, [(4, 10, 0, 6)], 0.0),
    ("Doji", {}, [(10, 15, 10, 10.5)], 1.0),
    ("Doji", {}, [(10, 15, 10, 10.6)], 0.0),
    ("Doji", {"signed": True}, [(6, 8, 0, 6)], 1.0),
    ("Doji", {"signed": True}, [(2, 8, 0, 2)], -1.0),
    ("Doji", {"signed": True}, [(4, 8, 0, 4)], 0.0),
    ("DragonflyDoji", {}, [(9.5, 10, 0, 10)], 1.0),
    ("GravestoneDoji", {}, [(9.5, 10, 0, 10)], 0.0),
    ("GravestoneDoji", {}, [(0, 10, 0, 0.5)], -1.0),
    ("DragonflyDoji", {}, [(0, 10, 0, 0.5)], 0.0),
    ("LongLeggedDoji", {}, [(2.5, 8, 0, 2.5)], 1.0),
    ("RickshawMan", {}, [(2.5, 8, 0, 2.5)], 0.0),
    ("LongLeggedDoji", {}, [(4, 8, 0, 4)], 1.0),
    ("RickshawMan", {}, [(4, 8, 0, 4)], 1.0),
    ("SpinningTop", {}, [(4.5, 10, 0, 5.5)], 1.0),
    ("SpinningTop", {}, [(5.5, 10, 0, 4.5)], -1.0),
    ("SpinningTop", {}, [(5, 10, 0, 5)], 0.0),
    ("SpinningTop", {}, [(3, 10, 0, 6.5)], 0.0),
    ("SpinningTop", {}, [(8, 10, 0, 9)], 0.0),
    ("HighWave", {}, [(4.5, 10, 0, 5.5)], 1.0),
    ("HighWave", {}, [(5, 10, 0, 5)], 1.0),
    ("HighWave", {}, [(4, 10, 0, 6)], 1.0),
    ("HighWave", {}, [(3.9, 10, 0, 6)], 0.0),
    ("Marubozu", {}, [(0, 10, 0, 10)], 1.0),
    ("Marubozu", {}, [(10, 10, 0, 0)], -1.0),
    ("Marubozu", {}, [(0.5, 10, 0, 10)], 1.0),
    ("Marubozu", {}, [(0.6, 10, 0, 10)], 0.0),
    ("Marubozu", {}, [(5, 10, 0, 5)], 0.0),
    ("OpeningMarubozu", {}, [(0, 10, 0, 8)], 1.0),
    ("ClosingMarubozu", {}, [(0, 10, 0, 8)], 0.0),
    ("OpeningMarubozu", {}, [(2, 10, 0, 10)], 0.0),
    ("ClosingMarubozu", {}, [(2, 10, 0, 10)], 1.0),
    ("OpeningMarubozu", {}, [(0, 10, 0, 6.9)], 0.0),
    ("ClosingMarubozu", {}, [(0, 10, 0, 6.9)], 0.0),
    ("BeltHold", {}, [(0, 10, 0, 5)], 1.0),
    ("BeltHold", {}, [(10, 10, 0, 5)], -1.0),
    ("BeltHold", {}, [(0, 10, 0, 4.9)], 0.0),
    ("Hammer", {}, [(10, 10.5, 8, 10.5)], 1.0),
    ("HangingMan", {}, [(10, 10.5, 8, 10.5)], -1.0),
    ("InvertedHammer", {}, [(10, 10.5, 8, 10.5)], 0.0),
    ("ShootingStar", {}, [(10, 10.5, 8, 10.5)], 0.0),
    ("Hammer", {}, [(10.5, 10.5, 8, 10)], 1.0),
    ("HangingMan", {}, [(10.5, 10.5, 8, 10)], -1.0),
    ("InvertedHammer", {}, [(10, 12, 9.5, 10.5)], 1.0),
    ("ShootingStar", {}, [(10, 12, 9.5, 10.5)], -1.0),
    ("Hammer", {}, [(10, 12, 9.5, 10.5)], 0.0),
    ("Hammer", {}, [(10, 12, 8, 11)], 1.0),
    ("Takuri", {}, [(10, 10, 0, 10)], 1.0),
    ("Hammer", {}, [(10, 10, 0, 10)], 0.0),
    ("Takuri", {}, [(8.5, 10, 0, 9.5)], 1.0),
    ("Takuri", {}, [(8, 10, 0, 9.5)], 0.0),
    ("LongLine", {}, [(10, 12, 10, 11)] * 5 + [(10, 13, 10, 12)], 1.0),
    ("ShortLine", {}, [(10, 12, 10, 11)] * 5 + [(10, 13, 10, 12)], 0.0),
    ("ShortLine", {}, [(10, 12, 10, 11)] * 5 + [(11, 11, 10, 10)], -1.0),
    ("LongLine", {}, [(10, 12, 10, 11)] * 5 + [(11, 11, 10, 10)], 0.0),
    ("LongLine", {}, [(10, 12, 10, 11)] * 5 + [(10, 12, 10, 12)], 0.0),
    ("ShortLine", {}, [(10, 12, 10, 11)] * 5 + [(10, 12, 10, 12)], 0.0),
    ("LongLine", {}, [(10, 12, 10, 11)] * 5 + [(10, 14, 10, 12)], 1.0),
    ("ShortLine", {}, [(10, 12, 10, 11)] * 5 + [(10, 10, 10, 10)], -1.0),
    ("LongLine", {}, [(10, 12, 10, 11)] * 5 + [(10, 10, 10, 10)], 0.0),
    ("ShortLine", {}, [(10, 10, 10, 10)] * 5 + [(10, 10, 10, 10)], 0.0),
    ("LongLine", {}, [(10, 10, 10, 10)] * 5 + [(10, 10.2, 10, 10.1)], 1.0),
    # the seventh bar is judged against bars two to six (average 2.2, not 2.4)
    ("LongLine", {}, [(10, 13, 10, 11)] + [(10, 12, 10, 11)] * 4 + [(10, 13, 10, 12),
                                                                       (10, 12.3, 10, 12)], 1.0),
    ("Engulfing", {}, [(10, 10.5, 8.5, 9), (9, 11, 8.8, 10.5)], 1.0),
    ("Engulfing", {}, [(10, 10, 9, 9), (9, 10, 9, 10)], 0.0),
    ("Engulfing", {}, [(10, 10.5, 9.5, 10), (12, 12, 1, 1)], 0.0),
    ("Harami", {}, [(10, 10.2, 7.8, 8), (8.5, 9.6, 8.4, 9.5)], 1.0),
    ("HaramiCross", {}, [(10, 10.2, 7.8, 8), (8.5, 9.6, 8.4, 9.5)], 0.0),
    ("HaramiCross", {}, [(10, 10.2, 7.8, 8), (9, 9.5, 8.5, 9)], 1.0),
    ("HaramiCross", {}, [(8, 10.2, 7.8, 10), (9, 9.5, 8.5, 9)], -1.0),
    ("HaramiCross", {}, [(10, 10, 10, 10), (10, 10.5, 9.5, 10)], -1.0),
    ("PiercingDarkCloud", {}, [(10, 10.2, 8, 8.2), (7.5, 9.6, 7.4, 9.5)], 1.0),
    ("PiercingDarkCloud", {}, [(10, 10.2, 8, 8.2), (7.5, 9.6, 7.4, 9.0)], 0.0),
    ("Tweezer", {}, [(10, 11, 9, 10.5), (10, 11, 9, 10.5)], 1.0),
    ("Tweezer", {}, [(0, 1, 0, 1), (0, 2, 0, 2)], 1.0),
    ("Tweezer", {}, [(101, 105, 100, 102), (101, 106, 100.05, 102)], 1.0),
    ("Tweezer", {}, [(102, 105, 100, 103), (102, 105.05, 101, 103)], -1.0),
    ("Kicking", {}, [(10, 10, 9, 9), (11, 12, 11, 12)], 1.0),
    ("KickingByLength", {}, [(10, 10, 9, 9), (11, 12, 11, 12)], -1.0),
    ("Kicking", {}, [(10, 10, 9, 9), (11, 13, 11, 13)], 1.0),
    ("KickingByLength", {}, [(10, 10, 9, 9), (11, 13, 11, 13)], 1.0),
    ("Kicking", {}, [(21, 21, 20, 20), (21, 40, 21, 40)], 0.0),  # low touches previous high
    ("Kicking", {}, [(10, 10, 9, 9), (21, 40, 20, 40)], 1.0),  # body exactly 0.95 of the range
    ("Kicking", {}, [(10, 10, 10, 10), (11, 12, 11, 12)], 0.0),
    ("Kicking", {}, [(9, 10, 9, 10), (11, 12, 11, 12)], 0.0),
    ("Counterattack", {}, [(10, 10.2, 8.9, 9), (8, 9.1, 7.9, 9.02)], 1.0),
    ("Counterattack", {}, [(10, 10.2, 8.9, 9), (8, 9.1, 7.9, 9.1)], 0.0),
    ("Counterattack", {}, [(9, 10.1, 8.8, 10), (11, 11.1, 9.9, 10.02)], -1.0),
    ("Counterattack", {}, [(10, 10, 10, 10), (10, 10, 10, 10)], 0.0),
    ("SeparatingLines", {}, [(10, 10.1, 9, 9.2), (10.03, 11, 10, 10.9)], 1.0),
    ("SeparatingLines", {}, [(10, 10.1, 9, 9.2), (10.03, 11, 9.9, 10.9)], 0.0),
    ("SeparatingLines", {}, [(10, 10.8, 9.9, 10.7), (10.02, 10.05, 9, 9.1)], -1.0),
    ("SeparatingLines", {}, [(10, 10, 10, 10), (10, 11, 10, 10.9)], 0.0),
    ("OnNeck", {}, [(10, 10.1, 8.9, 9), (8.5, 8.95, 8.4, 8.93)], -1.0),
    ("InNeck", {}, [(10, 10.1, 8.9, 9), (8.5, 8.95, 8.4, 8.93)], 0.0),
    ("Thrusting", {}, [(10, 10.1, 8.9, 9), (8.5, 8.95, 8.4, 8.93)], 0.0),
    ("OnNeck", {}, [(10, 10.1, 8.9, 9), (8.5, 9.1, 8.4, 9.05)], 0.0),
    ("InNeck", {}, [(10, 10.1, 8.9, 9), (8.5, 9.1, 8.4, 9.05)], -1.0),
    ("Thrusting", {}, [(10, 10.1, 8.9, 9), (8.5, 9.1, 8.4, 9.05)], 0.0),
    ("OnNeck", {}, [(10, 10.1, 8.9, 9), (8.5, 9.4, 8.4, 9.3)], 0.0),
    ("InNeck", {}, [(10, 10.1, 8.9, 9), (8.5, 9.4, 8.4, 9.3)], 0.0),
    ("Thrusting", {}, [(10, 10.1, 8.9, 9), (8.5, 9.4, 8.4, 9.3)], -1.0),
    ("OnNeck", {}, [(10, 10.1, 8.9, 9), (8.5, 9.6, 8.4, 9.5)], 0.0),
    ("InNeck", {}, [(10, 10.1, 8.9, 9), (8.5, 9.6, 8.4, 9.5)], 0.0),
    ("Thrusting", {}, [(10, 10.1, 8.9, 9), (8.5, 9.6, 8.4, 9.5)], 0.0),
    ("OnNeck", {}, [(10, 10.1, 8.9, 9), (8.9, 9, 8.85, 8.95)], 0.0),
    # the zone bounds on an exact grid: in-neck up to 182 included, thrusting
    # from above 182 to below the midpoint 190, on-neck within 1 of the low 180
    ("OnNeck", {}, [(200, 200, 180, 180), (170, 181, 169, 181)], -1.0),
    ("OnNeck", {}, [(200, 200, 180, 180), (170, 181.5, 169, 181.5)], 0.0),
    ("InNeck", {}, [(200, 200, 180, 180), (170, 182, 169, 182)], -1.0),
    ("Thrusting", {}, [(200, 200, 180, 180), (170, 182, 169, 182)], 0.0),
    ("InNeck", {}, [(200, 200, 180, 180), (170, 183, 169, 183)], 0.0),
    ("Thrusting", {}, [(200, 200, 180, 180), (170, 183, 169, 183)], -1.0),
    ("Thrusting", {}, [(200, 200, 180, 180), (170, 190, 169, 190)], 0.0),
    ("InNeck", {}, [(200, 200, 180, 180), (170, 180, 169, 180)], -1.0),
    ("InNeck", {}, [(200, 200, 180, 180), (180, 190, 180, 190)], 0.0),  # opens at the low
    ("MatchingLow", {}, [(10, 10.2, 8.9, 9), (9.6, 9.7, 8.95, 9.01)], 1.0),
    ("MatchingLow", {}, [(10, 10.2, 8.9, 9), (9.6, 9.7, 8.95, 9.1)], 0.0),
    ("HomingPigeon", {}, [(10, 10.5, 7.5, 8), (9.5, 9.8, 8.2, 8.5)], 1.0),
    ("HomingPigeon", {}, [(10, 10.5, 7.5, 8), (10, 10.2, 8.2, 8.5)], 1.0),
    ("HomingPigeon", {}, [(10, 10.5, 7.5, 8), (10, 10.2, 7.9, 8)], 0.0),
]


@pytest.mark.parametrize("name,kwargs,bars,want", WORKED)
def test_worked_values(name, kwargs, bars, want):
    got = feed(getattr(t, name)(**kwargs), bars)
    assert got[-1] == pytest.approx(want, abs=0, rel=1e-15)
    assert all(v is None for v in got[:BARS_SEEN[name] - 1])
    # the same bars through batch, as NumPy columns
    b = getattr(t, name)(**kwargs).batch(*[np.asarray(c) for c in cols(bars)])
    assert bits(b[-1]) == bits(got[-1])


def test_every_class_answers_zero_on_a_flat_candle():
    flat = bar(10, 10, 10, 10)
    for name in ONE_BAR_NAMES:
        assert getattr(t, name)().update(flat) == 0.0, name
    assert t.Doji(True).update(flat) == 0.0


# ---------------------------------------------------------------- references

DATA = {
    "grid": grid_bars(600, seed=3),
    "grid_tenths": grid_bars(600, seed=4, scale=0.1),
    "walk": walk_bars(400, seed=9),
    "huge": [(o * 1e306, h * 1e306, l * 1e306, c * 1e306, 0.0, 0)
             for (o, h, l, c, _, _) in grid_bars(200, seed=5)],
    "signed": [(o - 20.0, h - 20.0, l - 20.0, c - 20.0, 0.0, 0)
               for (o, h, l, c, _, _) in grid_bars(300, seed=6)],
}


def as_bits(values):
    return [None if v is None else bits(v) for v in values]


@pytest.mark.parametrize("data", list(DATA))
@pytest.mark.parametrize("name", ALL_NAMES + ["Doji(signed=True)"])
def test_matches_reference(name, data):
    bars = DATA[data]
    signed = name.endswith("(signed=True)")
    cls = "Doji" if signed else name
    make = (lambda: t.Doji(signed=True)) if signed else getattr(t, cls)
    want = reference(cls, bars, signed=signed)
    assert as_bits(feed(make(), bars)) == as_bits(want)
    got = make().batch(*cols(bars))
    assert isinstance(got, array.array) and got.typecode == "d"
    assert as_bits(got) == as_bits([math.nan if v is None else v for v in want])


def test_references_fire_on_test_data():
    """The random bars reach both codes of every two-sided detector."""
    bars = DATA["grid"] + DATA["grid_tenths"]
    for name in ALL_NAMES:
        seen = set(v for v in reference(name, bars) if v is not None)
        assert len(seen) >= 2, (name, seen)


# ---------------------------------------------------------------- the frame

@pytest.mark.parametrize("name", ALL_NAMES)
def test_batch_equals_update_and_reset(name):
    bars = DATA["grid"][:200]
    make = getattr(t, name)
    ups = [(b,) for b in bars]
    check_batch_equals_update(make, ups, lambda a, b: cols(bars[a:b]), splits=(0.0, 0.003, 0.5))
    check_reset_equals_fresh(make, ups)


@pytest.mark.parametrize("name", ALL_NAMES)
def test_surface_texts(name):
    obj = getattr(t, name)()
    assert obj.name() == name
    assert obj.warmup_period() == WARMUP[name]
    if name != "Doji":  # its setting shows in both (test_doji_settings)
        assert repr(obj) == name + "()"
        assert getattr(t, name).__text_signature__ == "()"


@pytest.mark.parametrize("name", ALL_NAMES)
def test_warmup_and_readiness(name):
    obj = getattr(t, name)()
    bars = DATA["walk"][:8]
    k = BARS_SEEN[name]
    for i, b in enumerate(bars):
        assert obj.is_ready() == (i >= k)
        v = obj.update(b)
        assert (v is None) == (i < k - 1)
        assert isinstance(v, float) or v is None
    obj.reset()
    assert not obj.is_ready()
    assert obj.warmup_period() == WARMUP[name]
    out = obj.batch(*cols(bars[:k]))
    assert [math.isnan(v) for v in out] == [True] * (k - 1) + [False]
    assert obj.is_ready()


def test_doji_settings():
    d = t.Doji()
    assert d.is_signed() is False and repr(d) == "Doji(signed=False)"
    s = t.Doji(signed=True)
    assert s.is_signed() is True and repr(s) == "Doji(signed=True)"
    assert t.Doji(True).is_signed() is True
    s.update(bar(6, 8, 0, 6))
    s.reset()
    assert s.is_signed() is True and not s.is_ready()
    assert t.Doji.__text_signature__ == "(signed=False)"
    with pytest.raises(TypeError):
        t.Doji(1)
    with pytest.raises(TypeError):
        t.Doji(signed=None)


BAD_CANDLES = [
    ((10, 9, 11, 10, 0, 0), HIGH_BELOW_LOW),
    ((12, 11, 9, 10, 0, 0), HIGH_BELOW_OC),
    ((8, 11, 9, 10, 0, 0), LOW_ABOVE_OC),
    ((math.nan, 11, 9, 10, 0, 0), NOT_FINITE),
    ((10, math.inf, 9, 10, 0, 0), NOT_FINITE),
    ((10, 11, 9, 10, math.nan, 0), VOLUME_NOT_FINITE),
]


@pytest.mark.parametrize("name", ["Hammer", "Engulfing", "ShortLine"])
@pytest.mark.parametrize("candle,text", BAD_CANDLES)
def test_update_rejects_bad_candle_and_keeps_state(name, candle, text):
    bars = DATA["walk"][:9]
    ref = getattr(t, name)()
    want = feed(ref, bars)
    obj = getattr(t, name)()
    got = feed(obj, bars[:4])
    ready = obj.is_ready()
    with pytest.raises(ValueError) as e:
        obj.update(candle)
    assert str(e.value) == text
    assert obj.is_ready() == ready
    got += feed(obj, bars[4:])
    assert as_bits(got) == as_bits(want)


def test_update_accepts_dict_candles():
    d = {"open": 10, "high": 10.5, "low": 8, "close": 10.5, "volume": 0}
    assert t.Hammer().update(d) == 1.0
    with pytest.raises(ValueError, match="candle missing key 'close'"):
        t.Hammer().update({"open": 1, "high": 1, "low": 1, "volume": 0})


BAD_BARS = [
    (0, math.nan, NOT_FINITE),
    (1, -math.inf, NOT_FINITE),
    (3, math.nan, NOT_FINITE),
]


@pytest.mark.parametrize("name", ["Hammer", "Engulfing", "Tweezer", "LongLine"])
@pytest.mark.parametrize("column,value,text", BAD_BARS + [
    (1, 0.5, HIGH_BELOW_LOW),       # high below low
    (0, 1e6, HIGH_BELOW_OC),        # open above high
    (3, -1e6, LOW_ABOVE_OC),        # close below low
])
def test_batch_stops_at_first_bad_bar(name, column, value, text):
    bars = DATA["walk"][:10]
    c = cols(bars)
    c[column][7] = value
    c[2][8] = c[1][8] + 1.0  # a later bad bar is never reached
    obj = getattr(t, name)()
    with pytest.raises(ValueError) as e:
        obj.batch(*c)
    assert str(e.value) == text
    # the seven bars before have been fed: the state continues like updates
    ref = getattr(t, name)()
    feed(ref, bars[:7])
    assert obj.is_ready() == ref.is_ready()
    assert as_bits(feed(obj, bars[7:])) == as_bits(feed(ref, bars[7:]))


def test_batch_check_order_and_volume():
    # all four checks fail on one bar: the finiteness check is reported
    with pytest.raises(ValueError, match="must all be finite"):
        t.Marubozu().batch([math.nan], [0.0], [1.0], [5.0])
    # high below low is reported before the open/close checks
    with pytest.raises(ValueError) as e:
        t.Marubozu().batch([5.0], [0.0], [1.0], [5.0])
    assert str(e.value) == HIGH_BELOW_LOW


@pytest.mark.parametrize("lengths", [(3, 3, 2, 3), (2, 3, 3, 3), (3, 3, 3, 0)])
def test_batch_unequal_lengths_feed_nothing(lengths):
    bars = DATA["walk"][:3]
    c = [col[:n] for col, n in zip(cols(bars), lengths)]
    obj = t.Engulfing()
    with pytest.raises(ValueError) as e:
        obj.batch(*c)
    assert str(e.value) == LENGTH_TEXT
    assert not obj.is_ready()
    assert obj.update(bars[0]) is None


def test_batch_empty_and_keywords():
    obj = t.Harami()
    obj.update(DATA["walk"][0])
    out = obj.batch([], [], [], [])
    assert len(out) == 0 and not obj.is_ready()
    c = cols(DATA["walk"][1:4])
    out = obj.batch(open=c[0], high=c[1], low=c[2], close=c[3])
    assert not any(math.isnan(v) for v in out)  # continues from the held bar
    with pytest.raises(TypeError):
        obj.batch(c[0], c[1], c[2])


def test_two_bar_class_ready_after_partial_batch():
    bars = DATA["walk"][:5]
    c = cols(bars)
    c[0][2] = c[1][2] + 1.0
    obj = t.Kicking()
    with pytest.raises(ValueError, match="high must be >= open and >= close"):
        obj.batch(*c)
    assert obj.is_ready()
