"""ALMA's batch weighs the windows that lie inside a run of finite inputs
straight from the column, several outputs side by side (four lanes of one
256-bit vector at processor level 1, eight vectors at a time; two lanes at
level 0, four vectors at a time), then the lanes left over one vector at a
time, then single outputs; the run's first period - 1 values go through
update. The outputs of a run are gathered across the 256-value check chunks
and weighed a span at a time.

Each case is a column at one period: runs of every length from period - 1 to
period + 40 between single non-finite values (so every group, lane and
leftover count ends a run), non-finite values at and beside the check chunks'
and the spans' edges, runs of NaN longer than the window, zeros of both
signs, ties, subnormals, huge values whose sums overflow. In every case, at
both levels: the batch equals the update loop bit for bit, whole, split at the
edges and after updates, and the object continues as the updates do."""
import math

import pytest

import tavelo
from level_rows import PRELUDE, run_at_level

SCRIPT = PRELUDE + r'''
import random

NAN, INF = math.nan, math.inf


def walk(n, seed, start=100.0):
    rng = random.Random(seed)
    out, v = [], start
    for _ in range(n):
        v += rng.gauss(0.0, 1.0)
        out.append(v)
    return out


def runs_column(p, seed):
    """Finite runs of lengths p - 1 .. p + 40, each ended by one non-finite value."""
    xs, bad = walk(60 * (p + 41), seed), [NAN, INF, -INF]
    out, at, length = [], 0, p - 1
    while at + length < len(xs) and length <= p + 40:
        out += xs[at:at + length] + [bad[length % 3]]
        at += length + 1
        length += 1
    return out


def placed_column(p, seed):
    """A walk with the rare inputs at and beside the chunk and span edges."""
    xs = walk(3200, seed)
    for at in (255, 256, 257, 511, 1023 + p, 1024 + p, 1025 + p, 2047 + p, 2048 + p):
        xs[at] = NAN
    xs[300] = INF
    xs[301] = -INF
    for i in range(400, 400 + 2 * p + 3):      # a NaN run longer than the window
        xs[i] = NAN
    for i in range(600, 600 + p + 40):         # zeros of both signs
        xs[i] = 0.0 if i % 3 else -0.0
    for i in range(700, 700 + p + 40):         # ties
        xs[i] = 7.25
    for i in range(800, 800 + p + 33):         # subnormals
        xs[i] = 5e-324 * (i % 5 - 2)
    for i in range(900, 900 + p + 35):         # sums that overflow: inf, then inf - inf
        xs[i] = 1.7e308 if i % 4 else -1.7e308
    xs[1200] = 1e300
    xs[1201] = -3e299
    for i in range(1500, 1500 + p + 1):         # -0.0 only
        xs[i] = -0.0
    return xs


def updates(obj, xs):
    return [obj.update(x) for x in xs]


def batch(obj, xs):
    return [None if is_missing(v) else v for v in obj.batch(xs)]


def same(a, b):
    return len(a) == len(b) and all(bits(u) == bits(v) for u, v in zip(a, b))


def check(name, make, xs, cuts):
    ref = make()
    want = updates(ref, xs)
    tail = walk(3 * 41 + 40, 99, start=-5.0)
    want_next = updates(ref, tail)
    obj = make()
    ok = same(batch(obj, xs), want) and same(updates(obj, tail), want_next)
    for cut in cuts:
        obj = make()
        got = batch(obj, xs[:cut]) + batch(obj, xs[cut:])
        ok = ok and same(got, want) and same(updates(obj, tail), want_next)
        # Updates first, then a batch from there.
        obj = make()
        got = updates(obj, xs[:cut]) + batch(obj, xs[cut:])
        ok = ok and same(got, want) and same(updates(obj, tail), want_next)
    print(name, "same" if ok else "DIFFERS")


for p in (1, 2, 3, 4, 5, 9, 17, 32, 33, 100):
    for args in ((p,), (p, 0.0, 2.5), (p, 1.0, 0.5)):
        make = lambda: tavelo.ALMA(*args)
        tag = "%s" % (args,)
        xs = runs_column(p, p)
        check("runs " + tag, make, xs, [1, p - 1, p, p + 31, 256, len(xs) // 2])
        xs = placed_column(p, 2 * p)
        check("placed " + tag, make, xs, [255, 256, 257, 1024 + p, 1025 + p, 2048 + p, 3199])
'''


@pytest.mark.parametrize("level", [0, 1])
def test_lanes_against_updates(level):
    lines = run_at_level(SCRIPT, level)
    assert len(lines) == 60, lines[:3]
    bad = [line for line in lines if not line.endswith(" same")]
    assert not bad, bad[:20]


def test_hand_computed_windows():
    # Period 2, offset 0.5: both weights are exactly 0.5, so every window's
    # value is (0.0 + 0.5 a) + 0.5 b exactly. A non-finite input is skipped
    # (NaN in its slot) and the window goes on from the inputs before it.
    a = tavelo.ALMA(2, 0.5, 6.0)
    got = a.batch([1.0, 3.0, math.nan, 5.0, math.inf, 7.0, 0.0, -0.0]).tolist()
    want = [math.nan, 2.0, math.nan, 4.0, math.nan, 6.0, 3.5, 0.0]
    assert [repr(v) for v in got] == [repr(v) for v in want]
    # Long runs go through the side-by-side lanes: 2.0 throughout, and a
    # window of -0.0 alone sums from +0.0 to +0.0.
    got = tavelo.ALMA(2, 0.5, 6.0).batch([1.0, 3.0] * 50).tolist()
    assert math.isnan(got[0]) and got[1:] == [2.0] * 99
    got = tavelo.ALMA(2, 0.5, 6.0).batch([-0.0] * 70).tolist()
    assert all(math.copysign(1.0, v) == 1.0 and v == 0.0 for v in got[1:])
    # Period 1 answers every finite input itself.
    xs = [0.1 * i - 3.0 for i in range(100)]
    assert tavelo.ALMA(1).batch(xs).tolist() == xs
