"""The running lines' batches (VolumePriceTrend, ADL, OBV) take a check chunk
(256 bars) in one pass: a group of bars' terms side by side with the checks
beside them (four at processor level 1, two at level 0; VolumePriceTrend's
groups start at a chunk's second bar, whose previous close is in the column),
then the line's additions one bar at a time. Bit for bit the update loop with
the groups' edges everywhere (batches of every small length, chunks cut short)
and the terms' special cases in them: a previous close of 0 of either sign,
zero and negative-zero volumes, flat bars, tiny and huge values, terms and
lines that overflow, bad bars at and beside group and chunk edges; split
batches and batches after updates, and the same bits at both levels. Tiny
inputs with answers worked out by hand check the values themselves."""
import math

import pytest

import tavelo
from harness import as_rows, assert_rows_equal, check_batch_equals_update, update_as_row
from level_rows import PRELUDE, run_at_level

# Generates the same bars in the level script below.
BARS_SOURCE = r'''
def line_bars(seed=6, n=1800):
    """Valid (open, high, low, close, volume, 0) bars, the open the close: a walk,
    and the special cases of the terms at and beside group and chunk edges."""
    import random
    rng = random.Random(seed)
    bars, x = [], 100.0
    for _ in range(n):
        x += rng.gauss(0.0, 1.0)
        lo, hi = x - rng.uniform(0.0, 2.0), x + rng.uniform(0.0, 2.0)
        bars.append([0.0, hi, lo, lo + (hi - lo) * rng.random(), rng.uniform(1.0, 1000.0)])
    def at(i, c, v, h=None, l=None):
        bars[i] = [0.0, c if h is None else h, c if l is None else l, c, v]
    for i in range(250, 262):                       # zero volumes across an edge
        bars[i][4] = 0.0 if i % 3 else -0.0
    at(300, 0.0, 5.0, 1.0, -1.0)                    # a close of 0: the next ratio is 0
    at(301, 7.0, 9.0, 8.0, 6.0)
    at(302, -0.0, 4.0, 0.5, -0.5)                   # a close of -0.0: the same
    at(303, -0.0, 4.0)
    at(304, 3.0, 2.0)
    for i in range(400, 412):                       # flat bars: ADL's term is 0
        at(i, 42.0, 10.0 * (i - 400))
    for i in range(509, 516):                       # closes of 0 of both signs in a row
        at(i, 0.0 if i % 2 else -0.0, 3.0)
    bars[640][4] = 1e300                            # huge volumes, finite terms
    bars[641][4] = 1e300
    for i in range(700, 708):                       # tiny prices and volumes
        at(i, 1.5e-300 * (i - 699), 1e-300, 2e-299, 1e-300)
    at(760, 1e300, 5.0, 1e300, -1e300)              # a huge close after a tiny one
    at(768, 1e308, 5.0, 1.7e308, -1.7e308)          # the range overflows (ADL)
    at(769, 0.0, 5.0, 1.7e308, -1.7e308)
    at(1023, 1e-300, 2.0)                           # the term overflows: the line is inf
    at(1024, 1e300, 3.0)
    at(1300, -1e-300, 2.0, 0.0, -1.0)               # a term of -inf: inf - inf is NaN
    at(1301, 1e300, 3.0, 1e300, 0.0)
    for b in bars:
        b[0] = b[3]
    return [tuple(b) + (0,) for b in bars]
'''
exec(BARS_SOURCE)

COLUMN = {"high": 1, "low": 2, "close": 3, "volume": 4}
HLCV = ("high", "low", "close", "volume")
CV = ("close", "volume")
CLASSES = [
    ("VolumePriceTrend", tavelo.VolumePriceTrend, CV),
    ("ADL", tavelo.ADL, HLCV),
    ("OBV", tavelo.OBV, CV),
]
IDS = [c[0] for c in CLASSES]


def columns(bars, names, a=0, b=None):
    return tuple([bar[COLUMN[k]] for bar in bars[a:b]] for k in names)


@pytest.mark.parametrize("seed", [6, 7])
@pytest.mark.parametrize("name, make, names", CLASSES, ids=IDS)
def test_batch_equals_update_across_groups_and_chunks(name, make, names, seed):
    bars = line_bars(seed)
    n = len(bars)
    args = [(b,) for b in bars]
    cuts = (1, 2, 3, 5, 255, 256, 257, 258, 301, 303, 510, 513, 1024, 1301)
    check_batch_equals_update(make, args, lambda a, b: columns(bars, names, a, b),
                              splits=tuple(c / n for c in cuts))
    ref = make()
    want = [update_as_row(ref.update(*a), 1) for a in args]
    tail = args[:500]
    want_next = [update_as_row(ref.update(*a), 1) for a in tail]
    for cut in (1, 2, 3, 4, 254, 256, 259, 302, 1022):
        obj = make()
        got = [update_as_row(obj.update(*a), 1) for a in args[:cut]]
        got += as_rows(obj.batch(*columns(bars, names, cut)), 1)
        assert_rows_equal(got, want, f"updates to {cut}, then batch")
        check = make()
        for a in args:
            check.update(*a)
        assert repr(obj.value) == repr(check.value) and obj.is_ready()
        got_next = [update_as_row(obj.update(*a), 1) for a in tail]
        assert_rows_equal(got_next, want_next, f"updates after the batch from {cut}")


@pytest.mark.parametrize("name, make, names", CLASSES, ids=IDS)
def test_batches_of_every_length_continue_exactly(name, make, names):
    # Chunks of every length up to two groups and past a chunk: each group
    # tail (0 .. 3 bars) after a chunk's first bar, and chunks of one bar.
    bars = line_bars(seed=8)
    ref = make()
    want = [update_as_row(ref.update(b), 1) for b in bars]
    for sizes in ((1, 2, 3, 4, 5, 6, 7, 8, 9, 10), (256, 255, 257, 1), (258, 3, 259, 2)):
        obj, got, at, k = make(), [], 0, 0
        while at < len(bars):
            size = sizes[k % len(sizes)]
            got += as_rows(obj.batch(*columns(bars, names, at, at + size)), 1)
            at, k = at + size, k + 1
        assert_rows_equal(got, want, f"batches of {sizes}")


# A bad bar as (high, low, close, volume) and its message (the open is the close).
BAD = [
    ((2.0, 1.0, math.nan, 1.0), "open, high, low, close must all be finite"),
    ((math.inf, 1.0, math.inf, 1.0), "open, high, low, close must all be finite"),
    ((2.0, 1.0, 1.5, math.inf), "volume must be finite"),
    ((2.0, 1.0, 1.5, math.nan), "volume must be finite"),
    ((2.0, 1.0, 1.5, -1.0), "volume must be non-negative"),
    ((2.0, 1.0, 1.5, -1e-300), "volume must be non-negative"),
    ((1.0, 2.0, 1.5, 1.0), "high must be >= low"),
    ((2.0, 1.0, 2.5, 1.0), "high must be >= open and >= close"),
    ((2.0, 1.0, 0.5, 1.0), "low must be <= open and <= close"),
]


@pytest.mark.parametrize("at", [0, 1, 2, 4, 5, 255, 256, 257, 258, 260, 1023])
@pytest.mark.parametrize("bad, message", BAD, ids=[str(i) for i in range(len(BAD))])
@pytest.mark.parametrize("name, make, names", CLASSES, ids=IDS)
def test_bad_bar_feeds_the_bars_before_it(name, make, names, bad, message, at):
    h, l, c, v = bad
    if "high" not in names and not l <= c <= h:
        pytest.skip("the class reads no high or low")
    bars = [list(b) for b in line_bars()]
    bars[at] = [c, h, l, c, v, 0]
    obj, ref = make(), make()
    with pytest.raises(ValueError) as err:
        obj.batch(*columns(bars, names))
    assert str(err.value) == "invalid candle: " + message
    for b in bars[:at]:
        ref.update(tuple(b))
    assert repr(obj.value) == repr(ref.value) and obj.is_ready() == ref.is_ready()
    probe = line_bars(seed=9)[:300]
    want = [update_as_row(ref.update(b), 1) for b in probe]
    got = [update_as_row(obj.update(b), 1) for b in probe]
    assert_rows_equal(got, want, f"state after the bad bar at {at}")


def test_volume_price_trend_values_by_hand():
    # Closes doubling and halving, volume 4: terms +4, -2 (of a close of 0:
    # 0.0), and back; 600 bars cross two chunk edges.
    closes = [1.0, 2.0, 1.0] * 200
    volumes = [4.0] * 600
    out = tavelo.VolumePriceTrend().batch(closes, volumes).tolist()
    # Per cycle of three bars: +4 (1 -> 2), -2 (2 -> 1), 0 (1 -> 1).
    line, want = 0.0, [0.0]
    for k in range(1, 600):
        line += {1: 4.0, 2: -2.0, 0: 0.0}[k % 3]
        want.append(line)
    assert out == want
    # After a close of 0 (of either sign) the term is 0.0, whatever the close.
    out = tavelo.VolumePriceTrend().batch([5.0, 0.0, 9.0, -0.0, 3.0, 6.0] * 60,
                                          [1.0] * 360).tolist()
    assert out[:7] == [0.0, -1.0, -1.0, -2.0, -2.0, -1.0, -1.0 + (5.0 - 6.0) / 6.0]


def test_adl_values_by_hand():
    # Close at the high adds the volume, at the low takes it away, in the
    # middle adds 0.0; a flat bar adds 0.0 whatever its volume.
    bars = [(12.0, 8.0, 12.0, 3.0), (12.0, 8.0, 8.0, 5.0), (12.0, 8.0, 10.0, 7.0),
            (9.0, 9.0, 9.0, 1e9)] * 150
    h, l, c, v = ([b[k] for b in bars] for k in range(4))
    out = tavelo.ADL().batch(h, l, c, v).tolist()
    line, want = 0.0, []
    for k in range(600):
        line += (3.0, -5.0, 0.0, 0.0)[k % 4]
        want.append(line)
    assert out == want


LEVEL_SCRIPT = PRELUDE + BARS_SOURCE + r"""
COLUMN = {"high": 1, "low": 2, "close": 3, "volume": 4}

def bits(v):
    # Every bar has an answer; a NaN line is compared by its payload.
    return struct.pack("<d", v)

for name, make, names in (("VolumePriceTrend", tavelo.VolumePriceTrend, ("close", "volume")),
                          ("ADL", tavelo.ADL, ("high", "low", "close", "volume")),
                          ("OBV", tavelo.OBV, ("close", "volume"))):
    for seed in (6, 7):
        bars = line_bars(seed)
        cols = {k: [b[COLUMN[k]] for b in bars] for k in names}
        obj = make()
        out = []
        for a, b in ((0, 1), (1, 259), (259, 262), (262, 1000), (1000, len(bars))):
            out += obj.batch(*[cols[k][a:b] for k in names]).tolist()
        ref = make()
        want = [ref.update(b) for b in bars]
        same = all(bits(u) == bits(v) for u, v in zip(want, out))
        print(name, seed, hashlib.sha256(b"".join(bits(v) for v in out)).hexdigest()[:16],
              "same" if same else "DIFFERS")
"""


def test_every_level_gives_the_same_bits():
    runs = {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)}
    assert len(runs[0]) == 6
    assert [line for line in runs[0] + runs[1] if line.endswith("DIFFERS")] == []
    assert runs[1] == runs[0]
