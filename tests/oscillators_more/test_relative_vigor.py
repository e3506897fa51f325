"""RVI: warm-up, the bounds, flat windows, period 1, the NumPy reference, sums
that recover from an overflowing or dwarfing bar, batch against update and the
checks."""
import math

import pytest

import tavelo
from harness import check_batch_equals_update, check_period_errors, check_reset_equals_fresh
from oscillators.candle_series import (HIGH_BELOW_LOW, HIGH_BELOW_OC, LOW_ABOVE_OC, NOT_FINITE,
                                       columns)
from regression_vigor_refs import assert_close, candles, rvi

OHLC = ("open", "high", "low", "close")


def feed(obj, bars):
    return [obj.update(b) for b in bars]


def ohlc(o, h, l, c):
    return (o, h, l, c, 0.0, 0)


def reference(bars, n):
    return rvi(*columns(bars, OHLC), n)


def test_warm_up_of_thirteen_with_the_default_period():
    r = tavelo.RVI()
    out = feed(r, candles(20, seed=1))
    assert out[:12] == [None] * 12 and out[12] is not None
    assert r.warmup_period() == 13 and r.is_ready()


@pytest.mark.parametrize("period", [1, 2, 10])
@pytest.mark.parametrize("sign", [1.0, -1.0])
def test_bodies_as_long_as_ranges_read_plus_or_minus_one(period, sign):
    rng = [0.5, 2.0, 1.25, 3.0, 0.75, 1.5] * 5
    bars = [ohlc(100.0, 100.0 + w, 100.0, 100.0 + w) if sign > 0 else
            ohlc(100.0 + w, 100.0 + w, 100.0, 100.0) for w in rng]
    out = feed(tavelo.RVI(period), bars)
    assert out[period + 2:] == [sign] * (len(bars) - period - 2)


def test_flat_bars_never_answer():
    r = tavelo.RVI(3)
    assert feed(r, [ohlc(5.0, 5.0, 5.0, 5.0)] * 20) == [None] * 20
    assert not r.is_ready()


def test_a_window_without_range_repeats_the_last_value():
    # These ranges leave a positive residue (about 3e-17) in a plain running sum
    # once they have gone, which would read as a range of the flat window; the
    # window of flat bars must read as no range at all.
    r = tavelo.RVI(2)
    bars = [ohlc(1.7, 1.7, 1.0, 1.0), ohlc(1.3, 1.3, 1.0, 1.3), ohlc(1.3, 1.3, 1.0, 1.3),
            ohlc(1.0, 1.2, 1.0, 1.2), ohlc(1.0, 1.2, 1.0, 1.1)]
    assert feed(r, bars)[-1] is not None
    out = feed(r, [ohlc(2.0, 2.0, 2.0, 2.0)] * 9)
    # The fifth flat bar leaves only flat smoothed pairs in the window of two.
    assert out[3] is not None and out[4:] == [out[3]] * 5 and r.is_ready()


def test_period_one_is_the_latest_smoothed_ratio():
    bars = [ohlc(10.0, 12.0, 9.0, 11.0), ohlc(11.0, 11.5, 10.0, 10.0),
            ohlc(10.0, 13.0, 10.0, 13.0), ohlc(13.0, 14.0, 12.0, 12.5)]
    body = (1.0 + (2 * -1.0 + (2 * 3.0 + -0.5))) / 6.0
    span = (3.0 + (2 * 1.5 + (2 * 3.0 + 2.0))) / 6.0
    assert feed(tavelo.RVI(1), bars) == [None, None, None, body / span]


@pytest.mark.parametrize("period", [1, 2, 10, 33])
def test_numpy_reference(period):
    bars = candles(500, seed=period)  # with a stretch of flat bars
    assert_close(feed(tavelo.RVI(period), bars), reference(bars, period), rtol=1e-9,
                 atol=1e-12)


def test_recovers_after_an_overflowing_bar():
    bars = candles(80, seed=4, flat=(10 ** 6, 0))
    bars[30] = ohlc(-1.7e308, 1.7e308, -1.7e308, 1.7e308)  # its range overflows
    got = feed(tavelo.RVI(5), bars)
    want = reference(bars[31:], 5)
    # Four smoothed pairs and the window of five carry the bar; after that the
    # sums are exact again.
    assert_close(got[31 + 8:], want[8:], rtol=1e-9, atol=1e-12)


def test_sums_are_rebuilt_once_a_dwarfing_bar_has_left():
    bars = candles(120, seed=6, flat=(10 ** 6, 0))
    bars[40] = ohlc(100.0, 1e20, 100.0, 1e20)
    got = feed(tavelo.RVI(4), bars)
    want = reference(bars, 4)
    assert_close(got[40 + 8:], want[40 + 8:], rtol=1e-9, atol=1e-12)
    assert all(-1.0 <= v <= 1.0 for v in got[48:])


@pytest.mark.parametrize("period", [1, 3, 10])
def test_batch_equals_update_and_reset(period):
    bars = candles(400, seed=8)
    make = lambda: tavelo.RVI(period)  # noqa: E731
    ups = [(b,) for b in bars]
    check_batch_equals_update(make, ups, lambda a, b: columns(bars[a:b], OHLC),
                              splits=(0.3, 0.6))
    check_reset_equals_fresh(make, ups)


def test_constructor_and_surface():
    check_period_errors(tavelo.RVI)
    r = tavelo.RVI(7)
    assert (r.period, r.warmup_period(), r.name(), repr(r)) == (7, 10, "RVI", "RVI(period=7)")
    assert repr(tavelo.RVI()) == "RVI(period=10)"
    with pytest.raises(ValueError) as e:
        tavelo.RVI().batch([1.0] * 5, [1.0] * 5, [1.0] * 5, [1.0] * 4)
    assert str(e.value) == "open, high, low and close must be equal length"


@pytest.mark.parametrize("bad,text", [
    ((math.nan, 1.5, 0.5, 1.0), NOT_FINITE),
    ((1.0, 0.5, 1.0, 0.75), HIGH_BELOW_LOW),
    ((1.0, 1.5, 0.5, 2.0), HIGH_BELOW_OC),
    ((0.25, 1.5, 0.5, 1.0), LOW_ABOVE_OC),  # open below the low
])
def test_batch_stops_at_first_bad_bar(bad, text):
    bars = candles(20, seed=2)
    rows = [b[:4] for b in bars]
    rows = rows[:9] + [bad] + rows[9:]
    obj = tavelo.RVI(2)
    with pytest.raises(ValueError) as e:
        obj.batch(*[[r[k] for r in rows] for k in range(4)])
    assert str(e.value) == text
    ref = tavelo.RVI(2)
    feed(ref, bars[:9])
    assert feed(obj, bars[9:]) == feed(ref, bars[9:])


def test_update_rejects_bad_candles_and_keeps_state():
    bars = candles(10, seed=3)
    r, ref = tavelo.RVI(2), tavelo.RVI(2)
    feed(r, bars[:4])
    feed(ref, bars[:4])
    with pytest.raises(ValueError) as e:
        r.update((1.0, 2.0, 0.5, 1.0, -1.0, 0))
    assert str(e.value) == "invalid candle: volume must be non-negative"
    assert feed(r, bars[4:]) == feed(ref, bars[4:])
