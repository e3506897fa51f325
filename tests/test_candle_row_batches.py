"""The candle batches whose rows come from runs of bars checked a chunk at a
time (256 bars): the chart transforms, the volume candles, the volume-weighted
and projection bands, Ichimoku, the naked point of control and the rolling
profiles.

Across chunk edges the batch equals the update loop bit for bit; a bad bar
anywhere (first bar, either side of a chunk edge, last bar) ends the batch with
the candle error of that bar, and the object is left exactly where a batch of
the bars before it leaves it.
"""
import math
import random

import pytest

from harness import as_rows, assert_rows_equal, check_batch_equals_update, update_as_row
from tavelo import _tavelo as T

PREFIX = "invalid candle: "

# name -> (constructor, batch columns); windows short enough to fill early.
CLASSES = {
    "CandleVolume": (lambda: T.CandleVolume(5), ("open", "close", "volume")),
    "Equivolume": (lambda: T.Equivolume(5), ("high", "low", "volume")),
    "HeikinAshi": (lambda: T.HeikinAshi(), ("open", "high", "low", "close")),
    "SmoothedHeikinAshi": (lambda: T.SmoothedHeikinAshi(4), ("open", "high", "low", "close")),
    "VwapStdDevBands": (lambda: T.VwapStdDevBands(2.0), ("high", "low", "close", "volume")),
    "Ichimoku": (lambda: T.Ichimoku(3, 5, 9, 4), ("high", "low", "close")),
    "NakedPoc": (lambda: T.NakedPoc(7, 6), ("high", "low", "close", "volume")),
    "SinglePrints": (lambda: T.SinglePrints(6, 8), ("high", "low")),
    "ProfileShape": (lambda: T.ProfileShape(6, 8), ("high", "low", "volume")),
    "HighLowVolumeNodes": (lambda: T.HighLowVolumeNodes(6, 8), ("high", "low", "volume")),
    "CompositeProfile": (lambda: T.CompositeProfile(6, 8, 0.7), ("high", "low", "volume")),
    "ValueArea": (lambda: T.ValueArea(6, 8, 0.7), ("high", "low", "volume")),
    "VolumeProfile": (lambda: T.VolumeProfile(6, 8), ("high", "low", "volume")),
    "TpoProfile": (lambda: T.TpoProfile(6, 8), ("high", "low")),
    "ProjectionBands": (lambda: T.ProjectionBands(5), ("high", "low")),
}

INDEX = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4}
N = 600
# The first bar, both sides of the first and second chunk edges, the last bar.
CUTS = (0, 1, 255, 256, 257, 511, 512, N - 1)


def candles(n, seed=5):
    """Valid candles with flat stretches, zero volumes and signed zeros."""
    rng = random.Random(seed)
    out, prev = [], 100.0
    for i in range(n):
        if 300 <= i < 320:  # a flat, volume-free stretch
            out.append((prev, prev, prev, prev, 0.0, 0))
            continue
        c = prev + rng.gauss(0, 1)
        o = prev
        hi = max(o, c) + abs(rng.gauss(0, 0.5))
        lo = min(o, c) - abs(rng.gauss(0, 0.5))
        v = 0.0 if i % 37 == 0 else abs(rng.gauss(1000, 300))
        out.append((o, hi, lo, c, v, 0))
        prev = c
    out[10:14] = [(0.0, 0.0, -0.0, -0.0, 0.0, 0)] * 4
    return out


BARS = candles(N)


def columns(bars, cols):
    return tuple([b[INDEX[c]] for b in bars] for c in cols)


def width_of(name):
    make, cols = CLASSES[name]
    res = make().batch(*columns(BARS[:3], cols))
    return res.shape[1] if hasattr(res, "shape") else 1


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_batch_equals_update_across_chunk_edges(name):
    make, cols = CLASSES[name]
    check_batch_equals_update(make, [(b,) for b in BARS],
                              lambda a, b: columns(BARS[a:b], cols), width=width_of(name),
                              splits=(0.0, 255 / N, 257 / N, 0.75, 1.0))


def bad_edits(cols):
    """(edit of one bar's columns, the error text) the column set allows."""
    first = cols[0]
    edits = [({first: math.nan}, "open, high, low, close must all be finite"),
             ({first: -math.inf}, "open, high, low, close must all be finite")]
    if "high" in cols and "low" in cols:
        edits.append(({"high": 50.0, "low": 60.0}, "high must be >= low"))
    if "close" in cols and "high" in cols and "open" in cols:
        edits.append(({"close": 1e9}, "high must be >= open and >= close"))
    if "close" in cols and "low" in cols and "open" not in cols:
        edits.append(({"close": -1e9}, "low must be <= open and <= close"))
    if "volume" in cols:
        edits.append(({"volume": -1.0}, "volume must be non-negative"))
        edits.append(({"volume": math.inf}, "volume must be finite"))
    return edits


CASES = [(name, k, edit, text) for name in sorted(CLASSES)
         for k, (edit, text) in enumerate(bad_edits(CLASSES[name][1]))]


@pytest.mark.parametrize("name, k, edit, text", CASES,
                         ids=[f"{c[0]}-{c[1]}" for c in CASES])
@pytest.mark.parametrize("at", CUTS)
def test_bad_bar_stops_the_batch_where_a_prefix_batch_stops(name, k, edit, text, at):
    make, cols = CLASSES[name]
    data = [list(c) for c in columns(BARS, cols)]
    for col, value in edit.items():
        data[cols.index(col)][at] = value
    obj = make()
    with pytest.raises(ValueError) as e:
        obj.batch(*data)
    assert str(e.value) == PREFIX + text
    # The bars before the bad one were fed: the same state as their own batch.
    ref = make()
    width = width_of(name)
    if at:
        ref.batch(*columns(BARS[:at], cols))
    rest = columns(BARS[at + 1:], cols)
    assert_rows_equal(as_rows(obj.batch(*rest), width), as_rows(ref.batch(*rest), width),
                      "continuation after a bad bar")
    probe = BARS[-2]
    assert_rows_equal([update_as_row(obj.update(probe), width)],
                      [update_as_row(ref.update(probe), width)], "update after a bad bar")
    assert obj.is_ready() == ref.is_ready()


def extreme_high_low_bars():
    """Bars whose high and low are at the float range's edges, both signs, and
    subnormal: the midpoint a profile batch forms of each is finite and lies
    between them, so every one of these bars is valid."""
    big, top, tiny = 1.7976931348623157e308, 2.0 ** 1023, 5e-324
    pairs = [(big, big), (big, -big), (top, math.nextafter(top, 0.0)), (top, -top),
             (tiny, -tiny), (tiny, tiny), (big, 0.0), (-0.0, -big), (1.0, 1.0 - 2 ** -53)]
    return [(lo, hi, lo, lo, float(k % 3), 0) for k in range(40)
            for hi, lo in [pairs[k % len(pairs)]]]


@pytest.mark.parametrize("name", sorted(n for n, (_, cols) in CLASSES.items()
                                        if "open" not in cols and "close" not in cols))
def test_high_low_bars_at_the_float_range_edges(name):
    make, cols = CLASSES[name]
    bars = extreme_high_low_bars()
    check_batch_equals_update(make, [(b,) for b in bars], lambda a, b: columns(bars[a:b], cols),
                              width=width_of(name), splits=(0.5,))
