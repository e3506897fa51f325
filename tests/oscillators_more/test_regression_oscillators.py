"""CFO and Inertia: the worked values, zero prices, the NumPy references, batch
against update, and the constructor and bar checks."""
import math

import pytest

import tavelo
from harness import (check_batch_equals_update, check_period_errors, check_price_class,
                     check_reset_equals_fresh, price_series)
from oscillators.candle_series import (HIGH_BELOW_LOW, HIGH_BELOW_OC, LOW_ABOVE_OC, NOT_FINITE,
                                       columns)
from regression_vigor_refs import assert_close, candles, cfo, inertia

LINREG_TEXT = "invalid period: linear regression needs period >= 2"
RVI_TEXT = "invalid period: RVI period must be >= 2"
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
ZERO_TEXT = "period must be greater than zero"
OHLC = ("open", "high", "low", "close")
BIG = 16_777_217


def feed(obj, items):
    return [obj.update(x) for x in items]


def flat(c):
    return (c, c, c, c, 0.0, 0)


# ---- CFO


@pytest.mark.parametrize("period,prices,want", [
    (2, [1.0, 2.0, 4.0], [None, 0.0, 0.0]),  # the line passes through both points
    (3, [1.0, 2.0, 4.0], [None, None, 4.1666666666666625]),
    (2, [1.0, 0.0, 2.0], [None, None, 0.0]),  # a zero before any value answers None
    (3, [1.0, 2.0, 4.0, 0.0, 0.0], [None, None] + [4.1666666666666625] * 3),
    # The zero stayed in the window: the line through (0, 4), (1, 0), (2, 8) ends at 6.
    (3, [1.0, 2.0, 4.0, 0.0, 8.0], [None, None, 4.1666666666666625, 4.1666666666666625, 25.0]),
])
def test_cfo_hand_values(period, prices, want):
    assert feed(tavelo.CFO(period), prices) == [
        w if w is None else pytest.approx(w, rel=1e-15) for w in want]
    assert feed(tavelo.CFO(period), prices)[:3] == want[:3]  # the worked values to the bit


def test_cfo_readiness_and_non_finite_inputs():
    c = tavelo.CFO(2)
    assert feed(c, [1.0, 0.0]) == [None, None]
    assert not c.is_ready() and c.warmup_period() == 2
    # NaN and infinities answer None and leave the window alone.
    assert feed(c, [math.nan, math.inf, -math.inf]) == [None] * 3
    assert c.update(2.0) == 0.0 and c.is_ready()
    c.reset()
    assert not c.is_ready() and c.update(5.0) is None


@pytest.mark.parametrize("period", [2, 3, 14, 50])
def test_cfo_numpy_reference(period):
    xs = price_series(500, seed=period)
    xs[100:104] = [0.0] * 4  # zero prices repeat the last value
    got = tavelo.CFO(period).batch(xs)
    got = [None if math.isnan(v) else v for v in got]
    assert_close(got, cfo(xs, period), rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("period", [2, 3, 14, 31])
def test_cfo_batch_equals_update(period):
    check_price_class(lambda: tavelo.CFO(period), methods=("batch", "batch_fast"))


def test_cfo_constructor_checks():
    check_period_errors(tavelo.CFO)
    with pytest.raises(ValueError) as e:
        tavelo.CFO(1)
    assert str(e.value) == LINREG_TEXT
    c = tavelo.CFO()
    assert (c.period, repr(c), c.name(), c.warmup_period()) == (14, "CFO(period=14)", "CFO", 14)


# ---- Inertia


def closes_to_bars(closes):
    """Valid candles around the given closes (the class reads the close only)."""
    out, prev = [], closes[0]
    for c in closes:
        out.append((prev, max(prev, c) + 0.5, min(prev, c) - 0.5, c, 10.0, 0))
        prev = c
    return out


def test_inertia_warm_up_and_flat_series():
    i = tavelo.Inertia()
    assert i.warmup_period() == 46
    out = feed(i, [flat(7.5)] * 60)
    assert out[:45] == [None] * 45 and not math.isnan(out[45])
    # A flat close series makes every reading 50, and the line through 50s is 50.
    assert out[45:] == [50.0] * 15 and i.is_ready()
    assert tavelo.Inertia(2, 2).warmup_period() == 4
    assert tavelo.Inertia(3, 5).warmup_period() == 9


@pytest.mark.parametrize("rvi_n,lin_n", [(14, 20), (2, 2), (3, 7), (10, 4)])
def test_inertia_numpy_reference(rvi_n, lin_n):
    bars = candles(400, seed=rvi_n + lin_n)
    got = feed(tavelo.Inertia(rvi_n, lin_n), bars)
    assert_close(got, inertia([b[3] for b in bars], rvi_n, lin_n), rtol=1e-9, atol=1e-9)
    assert got.index(next(v for v in got if v is not None)) == rvi_n * 2 + lin_n - 3


@pytest.mark.parametrize("args", [(), (2, 2), (5, 3)])
def test_inertia_batch_equals_update(args):
    bars = candles(400, seed=3)
    make = lambda: tavelo.Inertia(*args)  # noqa: E731
    ups = [(b,) for b in bars]
    check_batch_equals_update(make, ups, lambda a, b: columns(bars[a:b], OHLC),
                              splits=(0.3, 0.6))
    check_reset_equals_fresh(make, ups)


@pytest.mark.parametrize("args,text", [
    ((0, 20), ZERO_TEXT), ((14, 0), ZERO_TEXT), ((0, 1), ZERO_TEXT),
    ((1, 20), RVI_TEXT), ((1, 1), RVI_TEXT), ((BIG, 1), MAX_TEXT),
    ((14, 1), LINREG_TEXT), ((14, BIG), MAX_TEXT),
])
def test_inertia_constructor_checks(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.Inertia(*args)
    assert str(e.value) == text


def test_inertia_surface():
    i = tavelo.Inertia(5, 9)
    assert (repr(i), i.name()) == ("Inertia(rvi_period=5, linreg_period=9)", "Inertia")
    assert repr(tavelo.Inertia()) == "Inertia(rvi_period=14, linreg_period=20)"
    with pytest.raises(TypeError):
        tavelo.Inertia(2.5)


def test_inertia_column_lengths():
    with pytest.raises(ValueError) as e:
        tavelo.Inertia().batch([1.0] * 4, [1.0] * 4, [1.0] * 4, [1.0] * 3)
    assert str(e.value) == "open, high, low and close must be equal length"


@pytest.mark.parametrize("bad,text", [
    ((1.0, math.nan, 0.5, 1.0), NOT_FINITE),
    ((1.0, 0.5, 1.0, 0.75), HIGH_BELOW_LOW),
    ((2.0, 1.5, 0.5, 1.0), HIGH_BELOW_OC),  # open above the high
    ((1.0, 1.5, 0.5, 0.25), LOW_ABOVE_OC),
])
def test_inertia_batch_stops_at_first_bad_bar(bad, text):
    bars = closes_to_bars([float(v % 7) + 10.0 for v in range(12)])
    good = [b[:4] for b in bars]
    rows = good[:8] + [bad] + good[8:]
    obj = tavelo.Inertia(2, 3)
    with pytest.raises(ValueError) as e:
        obj.batch(*[[r[k] for r in rows] for k in range(4)])
    assert str(e.value) == text
    # The bars before the bad one were fed: the object continues from there.
    ref = tavelo.Inertia(2, 3)
    feed(ref, bars[:8])
    assert feed(obj, bars[8:]) == feed(ref, bars[8:])
