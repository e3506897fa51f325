"""Resampler: candles rolled up into a higher timeframe."""
import math
import random

import pytest

from data_refs import ResamplerRef, outcomes
from tavelo import _tavelo

Resampler = _tavelo.Resampler

MINUTES = [(10.0, 12.0, 9.0, 11.0, 5.0, 0), (11.0, 15.0, 10.0, 14.0, 1.5, 60),
           (14.0, 14.5, 8.0, 8.5, 2.0, 120), (8.5, 9.0, 7.5, 8.0, 0.25, 180),
           (8.0, 10.0, 8.0, 9.5, 3.0, 240)]
SIXTH = (9.5, 9.75, 9.25, 9.5, 4.0, 300)


def test_worked_example_then_flush():
    res = Resampler(300)
    assert outcomes(res.update, MINUTES) == [[]] * 5
    (bar,) = res.update(*SIXTH)
    assert bar == (10.0, 15.0, 7.5, 9.5, 11.75, 0)
    assert type(bar[5]) is int
    assert res.flush() == SIXTH
    assert res.flush() is None


def test_keywords_and_older_bucket():
    res = Resampler(timeframe=300)
    assert res.update(open=1.0, high=2.0, low=0.5, close=1.5, volume=1.0, timestamp=300) == []
    with pytest.raises(ValueError) as e:
        res.update(1.0, 2.0, 0.5, 1.5, 1.0, 250)
    assert str(e.value) == "malformed payload: candle timestamp 250 is older than the open bar start 300"
    assert res.flush() == (1.0, 2.0, 0.5, 1.5, 1.0, 300)


@pytest.mark.parametrize("candle, text", [
    ((math.nan, 2.0, 1.0, 1.5, 1.0), "open, high, low, close must all be finite"),
    ((1.0, 2.0, 1.0, 1.5, math.inf), "volume must be finite"),
    ((1.0, 2.0, 1.0, 1.5, -1.0), "volume must be non-negative"),
    ((1.5, 1.0, 2.0, 1.5, 1.0), "high must be >= low"),
    ((3.0, 2.0, 1.0, 1.5, 1.0), "high must be >= open and >= close"),
    ((1.5, 2.0, 1.0, 0.5, 1.0), "low must be <= open and <= close"),
])
def test_invalid_candle_raises_core_error_and_keeps_bar(candle, text):
    res = Resampler(300)
    res.update(*MINUTES[0])
    with pytest.raises(ValueError) as e:
        res.update(*candle, 60)
    assert str(e.value) == "invalid candle: " + text
    assert res.flush() == MINUTES[0]


@pytest.mark.parametrize("gap_fill, want", [
    (True, [(10.0, 12.0, 9.0, 11.0, 5.0, 0), (11.0, 11.0, 11.0, 11.0, 0.0, 300),
            (11.0, 11.0, 11.0, 11.0, 0.0, 600), (11.0, 11.0, 11.0, 11.0, 0.0, 900)]),
    (False, [(10.0, 12.0, 9.0, 11.0, 5.0, 0)]),
])
def test_gap_filling(gap_fill, want):
    res = Resampler(300, gap_fill)
    res.update(*MINUTES[0])
    assert res.update(1.0, 1.0, 1.0, 1.0, 1.0, 1200) == want


def test_same_bucket_accepts_any_order_and_flush_forgets_the_bar():
    res = Resampler(300, True)
    res.update(1.0, 2.0, 1.0, 2.0, 1.0, 250)
    res.update(5.0, 6.0, 4.0, 4.5, 1.0, 10)  # earlier time, same bucket: its close wins
    assert res.flush() == (1.0, 6.0, 1.0, 4.5, 2.0, 0)
    res.update(1.0, 1.0, 1.0, 1.0, 1.0, 3000)
    res.flush()
    # No bar open: an earlier bucket is accepted, nothing is gap-filled.
    assert res.update(7.0, 7.0, 7.0, 7.0, 1.0, -600) == []
    assert res.update(7.0, 7.0, 7.0, 7.0, 1.0, 0) == [(7.0, 7.0, 7.0, 7.0, 1.0, -600),
                                                     (7.0, 7.0, 7.0, 7.0, 0.0, -300)]


def test_volume_overflow_fails_close_and_flush():
    res = Resampler(60)
    res.update(1.0, 1.0, 1.0, 1.0, 1e308, 0)
    res.update(1.0, 1.0, 1.0, 1.0, 1e308, 1)
    text = "indicator-core error: invalid candle: volume must be finite"
    with pytest.raises(ValueError) as e:
        res.update(1.0, 1.0, 1.0, 1.0, 1.0, 60)
    assert str(e.value) == text
    with pytest.raises(ValueError) as e:
        res.flush()
    assert str(e.value) == text
    assert res.flush() is None  # the failed flush has cleared the bar


def test_gap_fill_cap_is_shared_with_the_tick_aggregator():
    res = Resampler(1, True)
    res.update(1.0, 1.0, 1.0, 1.0, 1.0, 0)
    with pytest.raises(ValueError, match=r"between bucket 0 and 1000002 would emit 1000001 flat"):
        res.update(1.0, 1.0, 1.0, 1.0, 1.0, 1_000_002)
    assert res.flush() == (1.0, 1.0, 1.0, 1.0, 1.0, 0)


def test_attribute_and_default_repr():
    assert Resampler(60, gap_fill=True).fills_gaps is True
    assert Resampler(60).fills_gaps is False
    assert repr(Resampler(60)).startswith("<tavelo._tavelo.Resampler object at ")


def random_candles(rng, n):
    t, out = 0, []
    for _ in range(n):
        r = rng.random()
        if r < 0.03:
            out.append((1.0, 0.5, 1.0, 1.0, 1.0, t))  # high below low
        elif r < 0.06:
            out.append((1.0, 1.0, 1.0, 1.0, 1.0, t - rng.randint(300, 2000)))
        elif r < 0.08:
            out.append((1.0, 1.0, 1.0, 1.0, 1e308, t))
        else:
            t += rng.choice([0, 60, 60, 60, 120, 900, 3600])
            o, c = rng.gauss(100, 3), rng.gauss(100, 3)
            out.append((o, max(o, c) + rng.random(), min(o, c) - rng.random(), c,
                        rng.expovariate(0.1), t + rng.randint(-30, 30)))
    return out


@pytest.mark.parametrize("gap_fill", [False, True])
@pytest.mark.parametrize("timeframe", [60, 300, 7])
@pytest.mark.parametrize("seed", [4, 5])
def test_random_streams_match_reference(timeframe, gap_fill, seed):
    candles = random_candles(random.Random(seed * 7 + timeframe), 500)
    ref, res = ResamplerRef(timeframe, gap_fill), Resampler(timeframe, gap_fill)
    want = [ref.update(*c) for c in candles]
    assert outcomes(res.update, candles) == want
    try:
        got = res.flush()
    except ValueError as e:
        got = ("error", str(e))
    assert got == ref.flush()
