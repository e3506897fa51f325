"""Runs of equal closes at the seams of the group batches.

The group batches count each stretch's runs of equal inputs in its lanes and
step the windows those runs make flat in place: a run that first covers the
window across a stretch's start re-centres there, a stretch whose own inputs
are equal ends about its last one, and in the pair classes each series does
so at its own step. Each case puts one run of n - 1, n, n + 1 or 2 n + 1 equal
values on a tick-grid walk, ending at every offset around a seam: between two
lanes of one vector, between the two vectors of a group at processor level 0,
between two groups, and (a window longer than the 64 rows a group holds at a
time) at a chunk of rows. The pair classes take the run in either series, in
both at once, and in both a few steps apart. At both processor levels batch
equals the update loop bit for bit, and the object goes on as the updates do.
"""
import pytest

from level_rows import run_at_level

SCRIPT = r'''
import random
import struct

import tavelo

NAN = float("nan")


def tick_walk(count, seed):
    rng = random.Random(seed)
    out, ticks = [], 10000
    for _ in range(count):
        ticks += rng.choice((-3, -2, -1, 1, 2, 3))
        out.append(ticks / 100.0)
    return out


def with_run(xs, end, length):
    # `length` equal values ending at input `end`.
    xs = list(xs)
    start = end - length + 1
    xs[start:end + 1] = [xs[start]] * length
    return xs


def packed(values, width):
    out = []
    for v in values:
        if v is None:
            v = (NAN,) * width
        out.extend(v if isinstance(v, (tuple, list)) else (v,))
    return struct.pack("<%dd" % len(out), *out)


def same(make, cols, tail):
    ref, obj = make(), make()
    got = obj.batch(*cols)
    got = got.tolist() if hasattr(got, "tolist") else list(got)
    width = len(got[0]) if isinstance(got[0], list) else 1
    want = packed((ref.update(*p) for p in zip(*cols)), width)
    if packed(got, width) != want:
        return False
    return (packed((obj.update(*p) for p in zip(*tail)), width) ==
            packed((ref.update(*p) for p in zip(*tail)), width))


SINGLE = {
    "Variance": lambda n: tavelo.Variance(n),
    "StdDev": lambda n: tavelo.StdDev(n),
    "ZScore": lambda n: tavelo.ZScore(n),
    "CoefficientOfVariation": lambda n: tavelo.CoefficientOfVariation(n),
    "BollingerBands": lambda n: tavelo.BollingerBands(n, 2.0),
    "Kurtosis": lambda n: tavelo.Kurtosis(n),
}
PAIRS = {
    "PearsonCorrelation": lambda n: tavelo.PearsonCorrelation(n),
    "Beta": lambda n: tavelo.Beta(n),
}


def seams(n):
    # A stretch k starts at input n (1 + k), four stretches a group: the
    # seams between lanes 0 and 1 and lanes 1 and 2 of the second group, that
    # group's end, and with n > 64 the chunk of rows inside lane 1's stretch.
    first = n * (1 + 4)
    out = [("lanes", first + n), ("vectors", first + 2 * n), ("groups", first + 4 * n)]
    if n > 64:
        out.append(("rows", first + n + 64))
    return out


def cases(n):
    count = n * 14 + 3
    for seam, at in seams(n):
        # Every end from before the seam to a stretch past it, or around the
        # chunk's edge only where the window is long.
        ends = range(at - 2, at + n + 1) if seam != "rows" else (at - 2, at - 1, at, at + 1)
        for length in (n - 1, n, n + 1, 2 * n + 1):
            for end in ends:
                yield seam, length, end, count


failed = []
checked = 0
for n in PERIODS:
    base = tick_walk(n * 14 + 3, n)
    other = tick_walk(n * 14 + 3, 7 * n + 1)
    tail = tick_walk(2 * n + 3, 3 * n)
    tail2 = tick_walk(2 * n + 3, 5 * n)
    for seam, length, end, count in cases(n):
        xs = with_run(base, end, length)
        for name, make in SINGLE.items():
            if name == "Kurtosis" and n < 4:
                continue
            checked += 1
            if not same(lambda: make(n), [xs], [tail]):
                failed.append((name, n, seam, length, end))
        # The run in u, in v, in both at once and in both three steps apart.
        shifted = with_run(other, end - 3, length)
        for how, cols in (("u", [xs, other]), ("v", [other, xs]),
                          ("both", [xs, with_run(other, end, length)]),
                          ("apart", [xs, shifted])):
            for name, make in PAIRS.items():
                checked += 1
                if not same(lambda: make(n), cols, [tail, tail2]):
                    failed.append((name + "/" + how, n, seam, length, end))
print(checked)
for f in failed[:20]:
    print("DIFFERS", *f)
'''


@pytest.mark.parametrize("level", [0, 1])
def test_runs_at_group_seams(level):
    lines = run_at_level("PERIODS = (3, 5, 20, 70)\n" + SCRIPT, level)
    assert int(lines[0]) > 3000, lines[:3]
    assert lines[1:] == []
