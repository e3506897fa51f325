"""Shared cases of the window-ratio batch loops (UltimateOscillator, Vortex):
candle series that reach every road of their short steps, run in an
interpreter of their own at one processor level.

The short steps take a chunk (256 bars) whose windows are full, with every
window's leaving terms read from the ring until the chunk's own take over;
the sums step in registers, the answers follow a few bars behind. The series
and cuts below put chunk starts at every kind of ring position (windows
shorter and longer than a chunk, a ring that wraps inside a chunk, batches
after any number of updates), and the bars reach the rare ends: windows
emptied of non-zero terms (flat bars, closes on the true low), terms that
dwarf the window when they leave (the re-sum), terms and prices too large for
the short step, subnormal prices, signed zeros and ties. Bad bars (NaN,
infinities, high below low, close outside the range) end a batch inside a
chunk after the short steps of the chunks before it.
"""

import pytest

from level_rows import PRELUDE, run_at_level

CASES = PRELUDE + r"""
import random

def series(kind, n, seed):
    rng = random.Random(seed)
    h, l, c = [], [], []
    x = 100.0
    for i in range(n):
        x += rng.gauss(0.0, 1.0)
        lo = x - rng.choice((0.0, 0.25, rng.random()))
        hi = x + rng.choice((0.0, 0.5, rng.random()))
        # Closes on the low, on the high, inside; lows and highs that tie
        # the close before (no gap, or a gap that sets the true range).
        cl = rng.choice((lo, hi, lo + (hi - lo) * rng.random()))
        if c and rng.random() < 0.1:
            lo = min(lo, c[-1])
            hi = max(hi, c[-1])
            cl = rng.choice((lo, hi, c[-1]))
        h.append(hi); l.append(lo); c.append(cl)
    def flat(at, run):
        # Bars with no range at the close before them: every term 0.
        for i in range(at, min(at + run, n)):
            h[i] = l[i] = c[i] = c[at - 1]
    def on_low(at, run):
        # Closes on the low with the close before above it: buying pressure 0.
        for i in range(at, min(at + run, n)):
            l[i] = c[i] = min(l[i], c[i - 1])
    def bar(i, hi, lo, cl):
        h[i], l[i], c[i] = hi, lo, cl
    if kind == "flat":
        for at in range(3, n - 1, 97):
            flat(at, 1 + at % 61)
        for at in range(40, n - 1, 131):
            on_low(at, 1 + at % 37)
        flat(n // 2, 330)
    elif kind == "dwarf":
        # A range 2^40 times the others: its leaving asks for the re-sum.
        for at in range(7, n, 89):
            bar(at, c[at - 1] + 1e12, c[at - 1] - 3.0, c[at - 1] + 1e12 * (at % 3) / 2)
        for at in range(301, n, 613):
            bar(at, 1e250, -1e250, 0.0)
    elif kind == "huge":
        # Prices past the short step's bound (1e299) and terms past the
        # sums' (1e300); the sums recover once they leave.
        for at in range(11, n, 157):
            bar(at, 1.5e299, 1.5e299, 1.5e299)
        for at in range(90, n, 211):
            bar(at, 1.7e308, -1.7e308, -1e308)
        for at in range(150, n, 263):
            bar(at, 8e300, -8e300, 1.0)
    elif kind == "tiny":
        scale = 1e-310
        h = [v * scale for v in h]; l = [v * scale for v in l]; c = [v * scale for v in c]
    elif kind == "zeros":
        # Prices on zero of both signs.
        for i in range(n):
            if i % 7 < 4:
                z = (0.0, -0.0)[i % 2]
                bar(i, (z, 0.5, 0.0)[i % 3], (z, -0.0, -0.25)[i % 3], z if i % 3 != 1 else -0.0)
    return h, l, c

def candle(h, l, c, i):
    return (c[i], h[i], l[i], c[i], 0.0, i)

def bad(kind, h, l, c, i):
    # A bar the checks refuse.
    if kind == 0:
        c[i] = math.nan
    elif kind == 1:
        h[i] = math.inf
    elif kind == 2:
        l[i] = h[i] + 1.0
    else:
        c[i] = h[i] + 0.5

def exact(v, width):
    # Every bit of an answer; none as the NaNs a batch writes for it.
    if v is None:
        v = (math.nan,) * width
    return b"".join(struct.pack("<d", u) for u in (v if isinstance(v, tuple) else (v,)))

def batch_rows(result, width):
    return list(result) if width == 1 else [tuple(r) for r in result.tolist()]

def verdict(got, want, width):
    same = [exact(v, width) for v in got] == [exact(v, width) for v in want]
    digest = hashlib.sha256(b"".join(exact(v, width) for v in want)).hexdigest()[:16]
    return ("same " if same else "DIFFERS ") + digest

def check(make, width, h, l, c, prefix, cuts, bad_at=None):
    # Updates up to prefix, then batches between the cuts, then updates: the
    # answers, and the state each batch leaves (seen through what follows),
    # match the update loop bit for bit. A batch holding the bad bar raises
    # after feeding the bars before it; the rows it would have given are
    # left out on both sides.
    n = len(c)
    more = [candle(h, l, c, i) for i in range(min(n, 40))]
    ref = make()
    want = [None if i == bad_at else ref.update(candle(h, l, c, i)) for i in range(n)]
    want += [ref.update(b) for b in more]
    obj = make()
    got = [obj.update(candle(h, l, c, i)) for i in range(prefix)]
    bounds = [prefix] + sorted(b for b in set(cuts) if prefix < b < n) + [n]
    for a, b in zip(bounds, bounds[1:]):
        cols = [np.asarray(v[a:b]) for v in (h, l, c)]
        if bad_at is not None and a <= bad_at < b:
            try:
                obj.batch(*cols)
            except ValueError:
                got += [obj.update(candle(h, l, c, i)) for i in range(bad_at + 1, n)]
                got += [obj.update(x) for x in more]
                return verdict(got, want[:a] + want[bad_at + 1:], width)
            return "NO ERROR"
        got += batch_rows(obj.batch(*cols), width)
    got += [obj.update(x) for x in more]
    return verdict(got, want, width)

def run(name, make_of, width, shapes):
    for args in shapes:
        make = lambda: make_of(*args)
        longest = max(args)
        for kind in ("walk", "flat", "dwarf", "huge", "tiny", "zeros"):
            n = 2 * longest + (1400 if kind == "walk" else 900)
            h, l, c = series(kind, n, seed=len(kind) * 7 + longest)
            # Chunk edges, from the start and from the first full window.
            edges = [longest + 1, longest + 2, 256, 257, longest + 257, 511, 512, 700,
                     longest + 700, n - 3]
            for prefix in (0, 1, longest, longest + 1, longest + 5, longest + 30):
                print(name, args, kind, prefix, "whole", check(make, width, h, l, c, prefix, []))
                print(name, args, kind, prefix, "cut", check(make, width, h, l, c, prefix, edges))
            for which, at in enumerate((longest + 300, longest + 513, longest + 600, n - 2)):
                hb, lb, cb = list(h), list(l), list(c)
                bad(which, hb, lb, cb, at)
                outcome = check(make, width, hb, lb, cb, longest + 2, [300], bad_at=at)
                print(name, args, kind, "bad", which, outcome)
"""


def candle(h, l, c):
    """A bar of the given high, low and close, opened at its close."""
    return (c, h, l, c, 0.0, 0)


def level_tests(script, shapes):
    """The module fixture `runs` (the script's lines at levels 0 and 1) and the
    two tests on them: batch equals update at each level, and both levels
    give the same bits."""

    @pytest.fixture(scope="module")
    def runs():
        return {level: run_at_level(script, level) for level in (0, 1)}

    @pytest.mark.parametrize("level", (0, 1))
    def test_batch_equals_update(runs, level):
        assert len(runs[level]) == len(shapes) * 6 * (6 * 2 + 4)
        assert [line for line in runs[level] if "same" not in line.split()] == []

    def test_every_level_gives_the_same_bits(runs):
        assert runs[1] == runs[0]

    return runs, test_batch_equals_update, test_every_level_gives_the_same_bits
