"""WilliamsR, MIDPRICE and MIDPOINT batches, whose windows' extremes go straight
into %R or the midpoint a vector of bars at a time, against values computed
here from a plain scan of each window (the oldest of equal extremes, so the
sign of a zero extreme shows in %R and in the midpoint), at each processor
level. The columns hold zero ranges (%R's -50) beside ordinary ones in the
same vector, zeros of both signs, and values near the float range (the
midpoint's guarded formula, infinite ranges). A bad bar of each kind, in the
wide check's body and in its tail, ends the batch as the updates would."""
import os
import random

import pytest

import tavelo
from harness import as_rows, assert_rows_equal, update_as_row
from level_rows import run_at_level

NAN, INF = float("nan"), float("inf")
HALF_MAX = 8.988465674311579e307
PREFIX = "invalid candle: "


def bars(length, seed):
    """Valid (high, low, close) columns: runs of flat bars (zero ranges),
    small values with zeros of both signs, a walk, and values near the float
    range."""
    rng = random.Random(seed)
    highs, lows, closes = [], [], []
    x = 10.0
    while len(highs) < length:
        kind = rng.randrange(4)
        for _ in range(rng.randrange(1, 20)):
            if kind == 0:  # flat: every window inside has a zero range
                h = l = c = rng.choice((0.0, -0.0)) if x < 11.0 else x
            elif kind == 1:
                h, l = rng.choice((0.0, -0.0, 1.0)), rng.choice((0.0, -0.0, -1.0))
                c = rng.choice((h, l))
            elif kind == 2:
                x += rng.gauss(0.0, 1.0)
                h, l = x + rng.random(), x - rng.random()
                c = rng.uniform(l, h)
            else:
                h = rng.choice((1.7e308, HALF_MAX, 2 * HALF_MAX, 1.0))
                l = -rng.choice((1.7e308, HALF_MAX, 1.0))
                c = rng.choice((h, l, 0.0))
            highs.append(h)
            lows.append(l)
            closes.append(c)
    return highs[:length], lows[:length], closes[:length]


def oldest_extremes(h, l, w, i):
    """The highest high and the lowest low of the window ending at bar i,
    the oldest of equal values (-0.0 == 0.0)."""
    hh = h[max(range(i + 1 - w, i + 1), key=lambda k: (h[k], -k))]
    ll = l[min(range(i + 1 - w, i + 1), key=lambda k: (l[k], k))]
    return hh, ll


def williams_r(hh, ll, c):
    r = hh - ll
    return -50.0 if r == 0.0 else ((hh - c) * -100.0) / r


def midpoint(a, b):
    if abs(a) <= HALF_MAX and abs(b) <= HALF_MAX:
        return (a + b) * 0.5
    return a * 0.5 + b * 0.5


def expected(name, h, l, c, w):
    out = []
    for i in range(len(h)):
        if i + 1 < w:
            out.append(NAN)
            continue
        hh, ll = oldest_extremes(h, l, w, i)
        out.append(williams_r(hh, ll, c[i]) if name == "WilliamsR" else midpoint(hh, ll))
    return out


def batch_of(name, w, h, l, c):
    if name == "WilliamsR":
        return tavelo.WilliamsR(w).batch(h, l, c)
    if name == "MIDPRICE":
        return tavelo.MIDPRICE(w).batch(h, l, c)
    return tavelo.MIDPOINT(w).batch(h)


NAMES = ["WilliamsR", "MIDPRICE", "MIDPOINT"]
# A window of one to four values is mapped from the column itself; longer ones
# from windows of 4 (with doublings from 17 on), the last piece overlapping.
PERIODS = [1, 2, 3, 4, 5, 8, 14, 15, 17, 33, 128]
# Batch lengths leaving no full window, fewer full windows than a vector, a
# short last stretch, and several chunks of windows (512) and spans (1024).
LENGTHS = [3, 130, 131, 133, 2200]


def check_values(name, w, length, seed):
    h, l, c = bars(length, seed)
    if name == "MIDPOINT":
        l = h
    got = as_rows(batch_of(name, w, h, l, c), 1)
    assert_rows_equal(got, expected(name, h, l, c, w), f"{name}({w}) over {length} bars")


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("w", PERIODS)
@pytest.mark.parametrize("length", LENGTHS)
def test_values_against_a_plain_scan(name, w, length):
    check_values(name, w, length, seed=w * 7 + length)


def test_hand_values():
    """Window 2: ordinary ranges, then zero ranges whose extremes are zeros,
    the highest of -0.0 and 0.0 being the older one (-0.0)."""
    h, l, c = [0.0, 4.0, -0.0, -0.0, 0.0], [-0.0] * 5, [0.0, 1.0, -0.0, -0.0, 0.0]
    got = as_rows(tavelo.WilliamsR(2).batch(h, l, c), 1)
    assert_rows_equal(got, [NAN, -75.0, -100.0, -50.0, -50.0], "WilliamsR")
    got = as_rows(tavelo.MIDPRICE(2).batch(h, l, c), 1)
    assert_rows_equal(got, [NAN, 2.0, 2.0, -0.0, -0.0], "MIDPRICE")
    got = as_rows(tavelo.MIDPOINT(2).batch(h), 1)
    assert_rows_equal(got, [NAN, 2.0, 2.0, -0.0, -0.0], "MIDPOINT")


# Each way a bar fails the checks, at bars the wide check reads in its body
# (two groups of four) and in its tail.
BAD = {
    "high nan": lambda h, l, c: (NAN, l, c),
    "high inf": lambda h, l, c: (INF, l, c),
    "low nan": lambda h, l, c: (h, NAN, c),
    "low -inf": lambda h, l, c: (h, -INF, c),
    "close nan": lambda h, l, c: (h, l, NAN),
    "close above": lambda h, l, c: (h, l, h + 1.0),
    "close below": lambda h, l, c: (h, l, l - 1.0),
    "crossed": lambda h, l, c: (l - 1.0, l, c),
}
BAD_AT = [256 * 3, 256 * 3 + 5, 256 * 4 - 1, 1500 - 2]


def check_bad_bar(name, kind, at):
    length = 1500
    rng = random.Random(at)
    h = [100.0 + rng.random() for _ in range(length)]
    l = [x - 2.0 for x in h]
    c = [x - 1.0 for x in h]
    hb, lb, cb = list(h), list(l), list(c)
    hb[at], lb[at], cb[at] = BAD[kind](h[at], l[at], c[at])
    make = {"WilliamsR": tavelo.WilliamsR, "MIDPRICE": tavelo.MIDPRICE}[name]
    obj, ref = make(14), make(14)
    try:
        obj.batch(hb, lb, cb)
    except ValueError as e:
        assert str(e).startswith(PREFIX), str(e)
    else:
        raise AssertionError(f"{name}: {kind} at {at} passed")
    for i in range(at):
        ref.update((c[i], h[i], l[i], c[i], 0.0, 0))
    rest = [(c[i], h[i], l[i], c[i], 0.0, 0) for i in range(at + 1, length)]
    got = [update_as_row(obj.update(b), 1) for b in rest]
    want = [update_as_row(ref.update(b), 1) for b in rest]
    assert_rows_equal(got, want, f"{name}: {kind} at {at}")


@pytest.mark.parametrize("name", ["WilliamsR", "MIDPRICE"])
@pytest.mark.parametrize("kind", sorted(BAD))
@pytest.mark.parametrize("at", BAD_AT)
def test_bad_bar_ends_the_batch(name, kind, at):
    check_bad_bar(name, kind, at)


LEVEL_SCRIPT = """
import sys
sys.path[:0] = [{here!r}, {tests!r}]
from test_mapped_windows import NAMES, BAD, BAD_AT, check_values, check_bad_bar
for name in NAMES:
    for w in (1, 3, 4, 5, 14, 17, 128):
        for length in (131, 2200):
            check_values(name, w, length, seed=w + length)
for name in ("WilliamsR", "MIDPRICE"):
    for kind in BAD:
        for at in BAD_AT:
            check_bad_bar(name, kind, at)
print("ok")
"""


@pytest.mark.parametrize("level", ["0", "1"])
def test_every_processor_level(level):
    """The same values at each processor level (each in its own interpreter)."""
    here = os.path.dirname(os.path.abspath(__file__))
    lines = run_at_level(LEVEL_SCRIPT.format(here=here, tests=os.path.dirname(here)), level)
    assert lines == ["ok"]
