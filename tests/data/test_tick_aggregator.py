"""TickAggregator: trade ticks rolled up into fixed-bucket candles."""
import math
import random

import pytest

from data_refs import I64_MAX, I64_MIN, TickAggregatorRef, outcomes
from tavelo import _tavelo

TickAggregator = _tavelo.TickAggregator


def test_worked_example_closes_bar_on_next_bucket():
    agg = TickAggregator(60)
    assert outcomes(agg.push, [(10.0, 1.0, 0), (12.0, 2.0, 30), (9.0, 0.5, 59)]) == [[], [], []]
    got = agg.push(11.0, 4.0, 60)
    assert got == [(10.0, 12.0, 9.0, 9.0, 3.5, 0)]
    assert type(got[0][5]) is int and all(type(x) is float for x in got[0][:5])
    # The bar at 60 stays open and is handed out by the next bucket.
    assert agg.push(13.0, 1.0, 125) == [(11.0, 11.0, 11.0, 11.0, 4.0, 60)]


def test_same_bucket_order_and_older_bucket_are_rejected_without_change():
    agg = TickAggregator(60)
    agg.push(10.0, 1.0, 45)
    with pytest.raises(ValueError) as e:
        agg.push(99.0, 1.0, 30)
    assert str(e.value) == "malformed payload: tick timestamp 30 predates the last tick 45 in the same bucket"
    assert agg.push(8.0, 1.0, 45) == []  # the same timestamp again is accepted
    assert agg.push(9.0, 1.0, 60) == [(10.0, 10.0, 8.0, 8.0, 2.0, 0)]
    with pytest.raises(ValueError) as e:
        agg.push(1.0, 1.0, 59)
    assert str(e.value) == "malformed payload: tick timestamp 59 is older than the open bar start 60"
    assert agg.push(1.0, 1.0, 120) == [(9.0, 9.0, 9.0, 9.0, 1.0, 60)]


@pytest.mark.parametrize("gap_fill, want", [
    (True, [(10.0, 11.0, 10.0, 11.0, 2.0, 0), (11.0, 11.0, 11.0, 11.0, 0.0, 60),
            (11.0, 11.0, 11.0, 11.0, 0.0, 120), (11.0, 11.0, 11.0, 11.0, 0.0, 180)]),
    (False, [(10.0, 11.0, 10.0, 11.0, 2.0, 0)]),
])
def test_gap_filling(gap_fill, want):
    agg = TickAggregator(60, gap_fill)
    agg.push(10.0, 1.0, 0)
    agg.push(11.0, 1.0, 10)
    assert agg.push(5.0, 1.0, 240) == want


def test_gap_fill_cap_allows_exactly_one_million_flat_candles():
    agg = TickAggregator(1, gap_fill=True)
    agg.push(10.0, 1.0, 0)
    out = agg.push(11.0, 1.0, 1_000_001)
    assert len(out) == 1_000_001
    assert out[0] == (10.0, 10.0, 10.0, 10.0, 1.0, 0)
    assert out[1] == (10.0, 10.0, 10.0, 10.0, 0.0, 1)
    assert out[-1] == (10.0, 10.0, 10.0, 10.0, 0.0, 1_000_000)


def test_gap_fill_beyond_cap_raises_and_keeps_the_bar():
    agg = TickAggregator(1, gap_fill=True)
    agg.push(10.0, 1.0, 0)
    with pytest.raises(ValueError) as e:
        agg.push(11.0, 1.0, 1_000_002)
    assert str(e.value) == (
        "malformed payload: gap-fill between bucket 0 and 1000002 would emit 1000001 flat "
        "candles at step 1, exceeding the 1000000 cap; reject the discontinuity instead of allocating")
    assert agg.push(12.0, 1.0, 0) == []  # still the bar at 0, tick time 0
    assert agg.push(13.0, 1.0, 1) == [(10.0, 12.0, 10.0, 12.0, 2.0, 0)]


@pytest.mark.parametrize("t, start", [(-1, -60), (-60, -60), (-61, -120), (59, 0), (60, 60)])
def test_bucket_start_is_floor_multiple(t, start):
    agg = TickAggregator(60)
    agg.push(1.0, 1.0, t)
    assert agg.push(2.0, 1.0, start + 60)[0][5] == start


def test_extreme_timestamps_saturate_instead_of_wrapping():
    agg = TickAggregator(60)
    agg.push(1.0, 1.0, I64_MIN)  # the start saturates at the smallest value
    assert agg.push(2.0, 1.0, I64_MIN + 120)[0][5] == I64_MIN
    top = I64_MAX - I64_MAX % 60
    agg.push(3.0, 1.0, I64_MAX)
    assert agg.push(4.0, 1.0, I64_MAX) == []
    # A gap from the saturated bucket start to a far bucket: the count saturates.
    gap = TickAggregator(60, True)
    gap.push(1.0, 1.0, I64_MIN)
    with pytest.raises(ValueError, match=r"would emit 153722867280912931 flat candles"):
        gap.push(1.0, 1.0, top)
    with pytest.raises(OverflowError):
        agg.push(1.0, 1.0, I64_MAX + 1)


def test_volume_overflow_fails_the_closed_bar_every_time():
    agg = TickAggregator(60)
    agg.push(10.0, 1e308, 0)
    agg.push(10.0, 1e308, 1)
    text = "indicator-core error: invalid candle: volume must be finite"
    for t in (60, 120, 61):
        with pytest.raises(ValueError) as e:
            agg.push(10.0, 1.0, t)
        assert str(e.value) == text
    assert agg.push(10.0, 1.0, 2) == []  # same bucket still accepted


@pytest.mark.parametrize("price, size, text", [
    (math.nan, 1.0, "input value must be finite (got NaN or infinity)"),
    (1.0, math.inf, "input value must be finite (got NaN or infinity)"),
    (-math.inf, -1.0, "input value must be finite (got NaN or infinity)"),
    (1.0, -1e-300, "invalid tick: tick volume must be non-negative"),
])
def test_bad_ticks_raise_core_errors_and_change_nothing(price, size, text):
    agg = TickAggregator(60)
    agg.push(5.0, 1.0, 0)
    with pytest.raises(ValueError) as e:
        agg.push(price, size, 10)
    assert str(e.value) == text
    assert agg.push(6.0, 1.0, 60) == [(5.0, 5.0, 5.0, 5.0, 1.0, 0)]


def test_zero_negative_prices_and_negative_zero_size_pass():
    agg = TickAggregator(10)
    assert outcomes(agg.push, [(0.0, -0.0, 0), (-3.0, 0.0, 5)]) == [[], []]
    (bar,) = agg.push(1.0, 1.0, 10)
    assert bar == (0.0, 0.0, -3.0, -3.0, 0.0, 0)
    assert math.copysign(1.0, bar[4]) == 1.0  # -0.0 + 0.0


def test_constructor_arguments_repr_and_attribute():
    assert repr(TickAggregator(60)) == "TickAggregator(fills_gaps=false)"
    assert repr(TickAggregator(bucket=60, gap_fill=True)) == "TickAggregator(fills_gaps=true)"
    assert TickAggregator(5, True).fills_gaps is True and TickAggregator(5).fills_gaps is False
    with pytest.raises(TypeError):
        TickAggregator(1.5)
    with pytest.raises(TypeError):
        TickAggregator(5, 1)
    with pytest.raises(OverflowError):
        TickAggregator(2 ** 63)
    with pytest.raises(AttributeError):
        TickAggregator(5).fills_gaps = True


def random_ticks(rng, n):
    t, ticks = 0, []
    for _ in range(n):
        r = rng.random()
        if r < 0.02:
            ticks.append((rng.choice([math.nan, math.inf]), 1.0, t))
        elif r < 0.04:
            ticks.append((1.0, -1.0, t))
        elif r < 0.08:
            ticks.append((100.0, 1.0, t - rng.randint(1, 400)))  # out of order
        elif r < 0.1:
            ticks.append((100.0, 1e308, t))
        else:
            t += rng.choice([0, 1, 7, 30, 59, 60, 61, 240, 1000])
            ticks.append((rng.gauss(100, 5), rng.expovariate(1.0), t - 5000))
    return ticks


@pytest.mark.parametrize("gap_fill", [False, True])
@pytest.mark.parametrize("bucket", [1, 60, 97])
@pytest.mark.parametrize("seed", [1, 2, 3])
def test_random_streams_match_reference(bucket, gap_fill, seed):
    ticks = random_ticks(random.Random(seed * 31 + bucket), 600)
    ref = TickAggregatorRef(bucket, gap_fill)
    want = [ref.push(*tk) for tk in ticks]
    assert outcomes(TickAggregator(bucket, gap_fill).push, ticks) == want
