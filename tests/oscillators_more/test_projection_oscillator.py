"""ProjectionOscillator: the worked bands, flat markets, the NumPy reference,
batch against update and the checks."""
import math

import pytest

import tavelo
from harness import argument_notes, check_batch_equals_update, check_reset_equals_fresh, notes
from oscillators.candle_series import (HIGH_BELOW_LOW, HIGH_BELOW_OC, LOW_ABOVE_OC, NOT_FINITE,
                                       columns, hlc_bar)
from regression_vigor_refs import assert_close, candles, projection_oscillator

HLC = ("high", "low", "close")
PERIOD_TEXT = "invalid period: projection bands need period >= 2"
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"


def bar(h, l, c):
    return (c, h, l, c, 0.0, 0)


def feed(obj, bars):
    return [obj.update(b) for b in bars]


@pytest.mark.parametrize("period,bars,want", [
    # Both slopes 2: upper max(10 + 2, 12) = 12, lower min(8 + 2, 10) = 10.
    (2, [(10.0, 8.0, 9.0), (12.0, 10.0, 11.0)], [None, 50.0]),
    # Highs 12, 13 (slope 1): upper 13; lows 10, 12 (slope 2): lower 12.
    (2, [(12.0, 10.0, 11.0), (13.0, 12.0, 12.5)], [None, 50.0]),
    # Highs 10, 10 (slope 0): upper 10; lows 9, 5 (slope -4): lower min(5, 5) = 5.
    (2, [(10.0, 9.0, 9.5), (10.0, 5.0, 10.0)], [None, 100.0]),
    # Highs 10, 11, 12 (slope 1): upper 12; lows 9, 10, 9 (slope 0): lower 9.
    (3, [(10.0, 9.0, 9.5), (11.0, 10.0, 10.5), (12.0, 9.0, 9.0)], [None, None, 0.0]),
    # Highs 20, 8, 10 (slope -5): projected 10, 3, 10; lows 0, 1, 2 (slope 1):
    # projected 2, 2, 2; close 6 is 4 above a band 8 wide.
    (3, [(20.0, 0.0, 10.0), (8.0, 1.0, 5.0), (10.0, 2.0, 6.0)], [None, None, 50.0]),
])
def test_worked_bands(period, bars, want):
    p = tavelo.ProjectionOscillator(period)
    assert feed(p, [bar(*b) for b in bars]) == want
    assert p.is_ready()


@pytest.mark.parametrize("period", [2, 3, 14])
@pytest.mark.parametrize("level", [100.1, 0.3, 123456.789])
def test_flat_market_reads_fifty(period, level):
    p = tavelo.ProjectionOscillator(period)
    out = feed(p, [bar(level, level, level)] * (3 * period))
    assert out == [None] * (period - 1) + [50.0] * (2 * period + 1)


@pytest.mark.parametrize("period", [2, 3, 14, 40])
def test_numpy_reference(period):
    bars = candles(300, seed=period, flat=(10 ** 6, 0))
    h, l, c = columns(bars, HLC)
    got = list(tavelo.ProjectionOscillator(period).batch(h, l, c))
    got = [None if math.isnan(v) else v for v in got]
    assert_close(got, projection_oscillator(h, l, c, period), rtol=1e-7, atol=1e-7)
    # The newest bar is its own projection, so its range lies within the bands.
    assert all(-1e-9 <= v <= 100.0 + 1e-9 for v in got if v is not None)


@pytest.mark.parametrize("period", [2, 5, 14])
def test_batch_equals_update_and_reset(period):
    bars = candles(400, seed=11)
    make = lambda: tavelo.ProjectionOscillator(period)  # noqa: E731
    ups = [(hlc_bar(b),) for b in bars]
    check_batch_equals_update(make, ups, lambda a, b: columns(bars[a:b], HLC),
                              splits=(0.3, 0.6))
    check_reset_equals_fresh(make, [(b,) for b in bars])


@pytest.mark.parametrize("period,text", [(0, PERIOD_TEXT), (1, PERIOD_TEXT),
                                         (16_777_217, MAX_TEXT)])
def test_constructor_checks(period, text):
    with pytest.raises(ValueError) as e:
        tavelo.ProjectionOscillator(period)
    assert str(e.value) == text


def test_surface():
    p = tavelo.ProjectionOscillator()
    assert (p.period, p.warmup_period(), p.name(), repr(p)) == \
        (14, 14, "ProjectionOscillator", "ProjectionOscillator(period=14)")
    with pytest.raises(OverflowError) as e:
        tavelo.ProjectionOscillator(-1)
    assert notes(e.value) == argument_notes("period")
    with pytest.raises(ValueError) as e:
        tavelo.ProjectionOscillator().batch([1.0] * 3, [1.0] * 3, [1.0] * 2)
    assert str(e.value) == "high, low, close must be equal length"


@pytest.mark.parametrize("bad,text", [
    ((math.inf, 0.5, 1.0), NOT_FINITE),
    ((1.0, 0.5, math.nan), NOT_FINITE),
    ((0.5, 1.0, 0.75), HIGH_BELOW_LOW),
    ((1.5, 0.5, 2.0), HIGH_BELOW_OC),
    ((1.5, 0.5, 0.25), LOW_ABOVE_OC),  # a close below its low
])
def test_batch_stops_at_first_bad_bar(bad, text):
    bars = candles(20, seed=2)
    rows = [tuple(b[k] for k in (1, 2, 3)) for b in bars]
    rows = rows[:7] + [bad] + rows[7:]
    obj = tavelo.ProjectionOscillator(3)
    with pytest.raises(ValueError) as e:
        obj.batch(*[[r[k] for r in rows] for k in range(3)])
    assert str(e.value) == text
    ref = tavelo.ProjectionOscillator(3)
    feed(ref, [hlc_bar(b) for b in bars[:7]])
    rest = [hlc_bar(b) for b in bars[7:]]
    assert feed(obj, rest) == feed(ref, rest)


def test_update_rejects_bad_candles_and_keeps_state():
    p = tavelo.ProjectionOscillator(2)
    p.update(bar(10.0, 8.0, 9.0))
    with pytest.raises(ValueError) as e:
        p.update((9.0, math.nan, 8.0, 9.0, 0.0, 0))
    assert str(e.value) == NOT_FINITE
    assert p.update(bar(12.0, 10.0, 11.0)) == 50.0
