"""Qstick's batch: the bodies of a chunk of 16384 bars taken two at a time with
a finiteness test beside them, then the average's batch. Bit for bit the
update loop across the chunk edges and pairs, with bodies that overflow (a
valid bar whose body is not finite), zero bodies of both signs, bodies that
dwarf the rest, and bad prices in either lane of a pair at and beside the
edges: the batch stops there with the state of the updates before it."""
import math

import pytest

import tavelo
from harness import (assert_rows_equal, bits, check_batch_equals_update, update_as_row)

NAN, INF = math.nan, math.inf
CHUNK = 16384
NOT_FINITE = "invalid candle: open, high, low, close must all be finite"
EDGES = (0, 1, CHUNK - 2, CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK - 1, 2 * CHUNK, 2 * CHUNK + 1)


def bar(o, c):
    return (o, max(o, c), min(o, c), c, 0.0, 0)


def bodies(n=2 * CHUNK + 701, seed=4, huge=True):
    import random

    rng = random.Random(seed)
    out, x = [], 100.0
    for _ in range(n):
        o = x + rng.gauss(0.0, 0.5)
        x += rng.gauss(0.0, 1.0)
        out.append((o, x))
    for at in (CHUNK - 2, CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK + 3, n - 1):
        if at < n and huge:
            out[at] = (-1.7e308, 1.7e308) if at % 2 else (1.7e308, -1.7e308)
    out[300:340] = [(5.0, 5.0)] * 40                       # zero bodies
    out[340:380] = [(0.0, -0.0), (-0.0, 0.0)] * 20         # signed zero bodies
    if n > 2 * CHUNK:
        out[2 * CHUNK - 30:2 * CHUNK - 10] = [(0.0, 1e300)] + [(1.0, 2.0)] * 19  # a dwarfing body
    return [bar(o, c) for o, c in out]


def cols(bars, a=0, b=None):
    return ([b[0] for b in bars[a:b]], [b[3] for b in bars[a:b]])


@pytest.mark.parametrize("period", [1, 2, 10, 33])
def test_batch_equals_update(period):
    bars = bodies()
    n = len(bars)
    want = check_batch_equals_update(lambda: tavelo.Qstick(period), [(b,) for b in bars],
                                     lambda a, b: cols(bars, a, b),
                                     splits=[(e + 0.5) / n for e in EDGES[1:]])
    for cut in (1, CHUNK - 1, CHUNK + 1, 5000):
        obj = tavelo.Qstick(period)
        head = [update_as_row(obj.update(b), 1) for b in bars[:cut]]
        assert_rows_equal(head + [float(v) for v in obj.batch(*cols(bars, cut))], want,
                          f"updates then batch at {cut}")


@pytest.mark.parametrize("huge", [False, True], ids=["plain", "overflowing bodies"])
@pytest.mark.parametrize("at", EDGES + (CHUNK + 2, 2 * CHUNK + 4, 2 * CHUNK + 700))  # the last: an odd tail
@pytest.mark.parametrize("bad", [(NAN, 1.0), (1.0, INF), (-INF, -INF)])
def test_bad_price_at_the_edges(bad, at, huge):
    bars = bodies(huge=huge)
    bars[at] = (bad[0], 1.0, 1.0, bad[1], 0.0, 0)
    for fed in [f for f in (0, 3) if f <= at]:
        obj, ref = tavelo.Qstick(10), tavelo.Qstick(10)
        for b in bars[:fed]:
            obj.update(b), ref.update(b)
        with pytest.raises(ValueError) as e:
            obj.batch(*cols(bars, fed))
        assert str(e.value) == NOT_FINITE
        for b in bars[fed:at]:
            ref.update(b)
        probe = bodies(400, seed=9)
        assert [bits(update_as_row(obj.update(b), 1)) for b in probe] == \
            [bits(update_as_row(ref.update(b), 1)) for b in probe]
