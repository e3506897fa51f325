"""Every TD class: batch equals update bit for bit (also split and continued),
reset equals a fresh object, the native results equal the plain-Python
statements of the rules, and the constructor, length and bar errors."""
import math

import pytest

import td_reference as ref
from harness import (argument_notes, assert_rows_equal, check_batch_equals_update,
                     check_reset_equals_fresh, notes, update_as_row)
from td_bars import SERIES, columns
from tavelo import _tavelo

PREFIX = "invalid candle: "

# name -> (constructor args, batch columns, width, reference(bars) or None)
CLASSES = {
    "TDSetup": ((), ("high", "low", "close"), 1, ref.td_setup),
    "TDSetup-2-1": ((2, 1), ("high", "low", "close"), 1, lambda b: ref.td_setup(b, 2, 1)),
    "TDSequential": ((), ("high", "low", "close"), 3, ref.td_sequential),
    "TDSequential-4-9-6-8": ((4, 9, 6, 8), ("high", "low", "close"), 3,
                             lambda b: ref.td_sequential(b, 4, 9, 6, 8)),
    "TDSequential-2-3-1-3": ((2, 3, 1, 3), ("high", "low", "close"), 3,
                             lambda b: ref.td_sequential(b, 2, 3, 1, 3)),
    "TDCountdown": ((), ("high", "low", "close"), 1,
                    lambda b: [r and r[1] for r in ref.td_sequential(b)]),
    "TDCombo": ((), ("high", "low", "close"), 1,
                lambda b: [r and r[1] for r in ref.td_sequential(b, combo=True)]),
    "TDCombo-3-5-1-6": ((3, 5, 1, 6), ("high", "low", "close"), 1,
                        lambda b: [r and r[1] for r in ref.td_sequential(b, 3, 5, 1, 6, True)]),
    "TDLines": ((), ("high", "low", "close"), 2, ref.td_lines),
    "TDLines-3-2": ((3, 2), ("high", "low", "close"), 2, lambda b: ref.td_lines(b, 3, 2)),
    "TDRiskLevel": ((), ("high", "low", "close"), 2, ref.td_risk_level),
    "TDRiskLevel-2-3": ((2, 3), ("high", "low", "close"), 2,
                        lambda b: ref.td_risk_level(b, 2, 3)),
    "TDRangeProjection": ((), ("open", "high", "low", "close"), 2,
                          lambda b: [ref.td_range_projection(x) for x in b]),
    "TDPressure": ((), ("open", "high", "low", "close", "volume"), 1, ref.td_pressure),
    "TDPressure-1": ((1,), ("open", "high", "low", "close", "volume"), 1,
                     lambda b: ref.td_pressure(b, 1)),
    "TDDeMarker": ((), ("high", "low"), 1, ref.td_demarker),
    "TDDeMarker-3": ((3,), ("high", "low"), 1, lambda b: ref.td_demarker(b, 3)),
    "TDREI": ((), ("high", "low", "close"), 1, ref.td_rei),
    "TDREI-2": ((2,), ("high", "low", "close"), 1, lambda b: ref.td_rei(b, 2)),
    "TDDWave": ((), ("high", "low", "close"), 1, ref.td_dwave),
    "TDDWave-1": ((1,), ("high", "low", "close"), 1, lambda b: ref.td_dwave(b, 1)),
    "TDMovingAverage": ((), ("high", "low"), 2, None),
}
for _name in ref.QUALIFIERS:
    _cols = ("high", "low", "close") if _name == "TDDifferential" else ("open", "high", "low",
                                                                        "close")
    CLASSES[_name] = ((), _cols, 1, (lambda n: lambda b: ref.qualifier(n, b))(_name))


def build(key):
    args = CLASSES[key][0]
    return getattr(_tavelo, key.split("-")[0])(*args)


@pytest.mark.parametrize("series", sorted(SERIES))
@pytest.mark.parametrize("key", sorted(CLASSES))
def test_batch_equals_update_and_reference(key, series):
    bars = SERIES[series]
    _, cols, width, reference = CLASSES[key]
    col_data = columns(bars, cols)
    want = check_batch_equals_update(
        lambda: build(key), [(b,) for b in bars],
        lambda a, z: tuple(c[a:z] for c in col_data), width=width, splits=(0.0, 0.37, 1.0))
    check_reset_equals_fresh(lambda: build(key), [(b,) for b in bars[:400]], width=width)
    if reference is not None and series != "huge":
        assert_rows_equal(want, [update_as_row(v, width) for v in reference(bars)], key)
    # The series make the studies answer, not only warm up.
    assert any(not (math.isnan(r) if width == 1 else math.isnan(r[0]) and math.isnan(r[-1]))
               for r in want)


def test_moving_average_against_window_means():
    import numpy as np

    bars = SERIES["grid"]
    obj = _tavelo.TDMovingAverage()
    med = np.array([(b[1] + b[2]) * 0.5 for b in bars])
    got = obj.batch(*columns(bars, ("high", "low")))
    for i in range(len(bars)):
        if i < 12:
            assert all(math.isnan(v) for v in got[i])
            continue
        assert got[i][0] == pytest.approx(med[i - 4:i + 1].mean(), rel=1e-12)
        assert got[i][1] == pytest.approx(med[i - 12:i + 1].mean(), rel=1e-12)


# ---- constructor errors

ZERO = "period must be greater than zero"
TOO_LONG = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
BIG = 16_777_217


@pytest.mark.parametrize("name, args, text", [
    ("TDSetup", (0, 9), ZERO), ("TDSetup", (4, 0), ZERO), ("TDSetup", (BIG, 9), TOO_LONG),
    ("TDLines", (0, 9), ZERO), ("TDLines", (4, 0), ZERO), ("TDLines", (BIG, 1), TOO_LONG),
    ("TDRiskLevel", (0, 9), ZERO), ("TDRiskLevel", (4, 0), ZERO),
    ("TDRiskLevel", (BIG, 1), TOO_LONG),
    *[(n, a, ZERO) for n in ("TDSequential", "TDCountdown", "TDCombo")
      for a in ((0, 9, 2, 13), (4, 0, 2, 13), (4, 9, 0, 13), (4, 9, 2, 0), (BIG, 9, 0, 13))],
    *[(n, a, TOO_LONG) for n in ("TDSequential", "TDCountdown", "TDCombo")
      for a in ((BIG, 9, 2, 13), (4, 9, BIG, 13))],
    *[(n, (p,), t) for n in ("TDPressure", "TDDeMarker", "TDREI", "TDDWave")
      for p, t in ((0, ZERO), (BIG, TOO_LONG))],
    ("TDMovingAverage", (0, 13), ZERO), ("TDMovingAverage", (5, 0), ZERO),
    ("TDMovingAverage", (0, BIG), ZERO),
    ("TDMovingAverage", (5, 5), "invalid period: TD moving average ST1 period must be strictly "
                                "less than ST2"),
    ("TDMovingAverage", (BIG + 1, BIG), "invalid period: TD moving average ST1 period must be "
                                        "strictly less than ST2"),
    ("TDMovingAverage", (5, BIG), TOO_LONG),
])
def test_constructor_errors(name, args, text):
    with pytest.raises(ValueError) as e:
        getattr(_tavelo, name)(*args)
    assert str(e.value) == text


@pytest.mark.parametrize("name, args", [
    ("TDSetup", (16_777_216, (1 << 64) - 1)), ("TDCombo", (1, (1 << 64) - 1, 1, (1 << 64) - 1)),
    ("TDMovingAverage", (1, 16_777_216)),
])
def test_largest_windows_accepted(name, args):
    getattr(_tavelo, name)(*args)


@pytest.mark.parametrize("name, param", [
    ("TDSetup", "lookback"), ("TDSetup", "target"), ("TDSequential", "countdown_target"),
    ("TDDWave", "strength"), ("TDMovingAverage", "period_st2"), ("TDREI", "period"),
])
@pytest.mark.parametrize("bad, exc", [(-1, OverflowError), (1 << 64, OverflowError),
                                      (2.5, TypeError)])
def test_constructor_conversion_names_argument(name, param, bad, exc):
    with pytest.raises(exc) as e:
        getattr(_tavelo, name)(**{param: bad})
    assert notes(e.value) == argument_notes(param)


# ---- batch lengths and bad bars

LENGTH_TEXTS = {
    ("high", "low", "close"): "high, low, close must be equal length",
    ("open", "high", "low", "close"): "open, high, low, close must be equal length",
}
SPECIAL_LENGTH = {
    "TDPressure": "open, high, low, close, volume must be equal length",
    "TDDeMarker": "high and low must be equal length",
    "TDREI": "high, low and close must be equal length",
    "TDMovingAverage": "high, low must be equal length",
}
BASE_KEYS = sorted({k.split("-")[0] for k in CLASSES})


@pytest.mark.parametrize("name", BASE_KEYS)
def test_unequal_lengths_feed_nothing(name):
    cols = CLASSES[name][1]
    bars = SERIES["grid"][:40]
    for short in range(len(cols)):
        data = columns(bars, cols)
        data[short] = data[short][:-1]
        obj = getattr(_tavelo, name)()
        with pytest.raises(ValueError) as e:
            obj.batch(*data)
        assert str(e.value) == SPECIAL_LENGTH.get(name, LENGTH_TEXTS.get(cols))
        assert not obj.is_ready()
        fresh = getattr(_tavelo, name)()
        width = CLASSES[name][2]
        assert_rows_equal([update_as_row(obj.update(b), width) for b in bars],
                          [update_as_row(fresh.update(b), width) for b in bars], name)


def _bad_bars(cols):
    """(column values to plant at the third row, expected message) per check the
    columns can break, in the order of the candle checks."""
    cases = [({"high": math.nan}, "open, high, low, close must all be finite"),
             ({"low": math.inf}, "open, high, low, close must all be finite"),
             ({"low": 200.0, "close": 200.0, "open": 200.0}, "high must be >= low")]
    if "close" in cols:
        cases += [({"close": math.nan}, "open, high, low, close must all be finite"),
                  ({"close": 500.0}, "high must be >= open and >= close"),
                  ({"close": -500.0}, "low must be <= open and <= close")]
    if "open" in cols:
        cases += [({"open": -math.inf}, "open, high, low, close must all be finite"),
                  ({"open": 500.0}, "high must be >= open and >= close"),
                  ({"open": -500.0}, "low must be <= open and <= close")]
    if "volume" in cols:
        cases += [({"volume": math.nan}, "volume must be finite"),
                  ({"volume": -1.0}, "volume must be non-negative")]
    return cases


@pytest.mark.parametrize("name", BASE_KEYS)
def test_bad_bar_stops_after_feeding_the_ones_before(name):
    _, cols, width, _ = CLASSES[name]
    bars = SERIES["grid"][:30]
    for plant, text in _bad_bars(cols):
        data = columns(bars, cols)
        for k, v in plant.items():
            if k in cols:
                data[cols.index(k)][2] = v
        obj = getattr(_tavelo, name)()
        with pytest.raises(ValueError) as e:
            obj.batch(*data)
        assert str(e.value) == PREFIX + text, (plant, str(e.value))
        # The first two bars stay fed: the object continues as if it had had them.
        ref_obj = getattr(_tavelo, name)()
        for b in bars[:2]:
            ref_obj.update(b)
        rest = [update_as_row(obj.update(b), width) for b in bars[3:]]
        assert_rows_equal(rest, [update_as_row(ref_obj.update(b), width) for b in bars[3:]],
                          name)


@pytest.mark.parametrize("name", BASE_KEYS)
def test_update_rejects_bad_candles_untouched(name):
    width = CLASSES[name][2]
    bars = SERIES["grid"][:60]
    obj = getattr(_tavelo, name)()
    fresh = getattr(_tavelo, name)()
    for b in bars[:20]:
        obj.update(b)
        fresh.update(b)
    for bad, text in [((1.0, 2.0, 0.5, math.nan, 1.0, 0), "open, high, low, close must all be finite"),
                      ((1.0, 2.0, 0.5, 1.5, -1.0, 0), "volume must be non-negative"),
                      ((1.0, 0.5, 2.0, 1.5, 1.0, 0), "high must be >= low")]:
        with pytest.raises(ValueError) as e:
            obj.update(bad)
        assert str(e.value) == PREFIX + text
    # The shape failure is the shared candle converter's (its own exception type).
    with pytest.raises((TypeError, ValueError)) as e:
        obj.update((1.0, 2.0))
    assert "6-tuple" in str(e.value)
    assert_rows_equal([update_as_row(obj.update(b), width) for b in bars[20:]],
                      [update_as_row(fresh.update(b), width) for b in bars[20:]], name)


@pytest.mark.parametrize("name", BASE_KEYS)
def test_empty_batch(name):
    _, cols, width, _ = CLASSES[name]
    obj = getattr(_tavelo, name)()
    res = obj.batch(*[[] for _ in cols])
    if width == 1:
        assert len(res) == 0 and res.typecode == "d"
    else:
        assert res.shape == (0, width)
    assert not obj.is_ready()


@pytest.mark.parametrize("name, warmup", [
    ("TDSetup", 5), ("TDSequential", 5), ("TDCountdown", 5), ("TDCombo", 5), ("TDLines", 5),
    ("TDRiskLevel", 5), ("TDRangeProjection", 1), ("TDPressure", 5), ("TDDeMarker", 15),
    ("TDREI", 13), ("TDDWave", 5), ("TDMovingAverage", 13), ("TDClop", 2), ("TDClopwin", 2),
    ("TDCamouflage", 2), ("TDPropulsion", 2), ("TDOpen", 2), ("TDTrap", 3),
    ("TDDifferential", 3),
])
def test_names_and_warmup(name, warmup):
    obj = getattr(_tavelo, name)()
    assert obj.name() == name
    assert obj.warmup_period() == warmup
    assert not obj.is_ready()


@pytest.mark.parametrize("name, text", [
    ("TDSetup", "TDSetup(lookback=4, target=9)"), ("TDPressure", "TDPressure(period=5)"),
    ("TDDeMarker", "TDDeMarker(period=14)"), ("TDREI", "TDREI(period=5)"),
    ("TDClop", "TDClop()"), ("TDClopwin", "TDClopwin()"), ("TDCamouflage", "TDCamouflage()"),
    ("TDPropulsion", "TDPropulsion()"), ("TDTrap", "TDTrap()"),
])
def test_reprs(name, text):
    assert repr(getattr(_tavelo, name)()) == text
