"""The batch loops of the windowed volume classes (ChaikinMoneyFlow, MFI) and
the running lines (ADL, ForceIndex): bit for bit the update loop, with the
rare steps placed at and beside the check chunks' edges (256 bars) - windows
of zero volume or zero range, a volume that dwarfs the window's sum leaving
it, terms too large for the short step, a range that overflows, signed zeros,
tiny values - whole, split at the chunk edges, after some updates (the state
a batch leaves, seen through the updates that follow), bad bars inside a
chunk and at its edges, and the same bits at every processor level."""
import math

import pytest

import tavelo
from harness import as_rows, assert_rows_equal, check_batch_equals_update, update_as_row
from level_rows import PRELUDE, run_at_level

HLCV = ("high", "low", "close", "volume")
CV = ("close", "volume")
COLUMN = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4}

CLASSES = [
    ("ChaikinMoneyFlow", lambda p: tavelo.ChaikinMoneyFlow(p), HLCV),
    ("MFI", lambda p: tavelo.MFI(p), HLCV),
    ("ADL", lambda p: tavelo.ADL(), HLCV),
    ("ForceIndex", lambda p: tavelo.ForceIndex(p), CV),
]
IDS = [c[0] for c in CLASSES]
PERIODS = [1, 2, 5, 20, 300]

# Generates the same bars in the level script below.
BARS_SOURCE = r'''
def edge_bars(p, n=1600, seed=3):
    """Valid (open, high, low, close, volume, 0) bars: a walk with the rare
    cases of the window sums at and beside the chunk edges."""
    import random
    rng = random.Random(seed + p)
    bars, x = [], 100.0
    for i in range(n):
        x += rng.gauss(0.0, 1.0)
        lo, hi = x - rng.uniform(0.0, 2.0), x + rng.uniform(0.0, 2.0)
        c = lo + (hi - lo) * rng.random()
        bars.append([c, hi, lo, c, rng.uniform(1.0, 1000.0)])
    def flat(i, price, volume):
        bars[i] = [price, price, price, price, volume]
    for i in range(250, 250 + 2 * p + 3):          # zero volume across an edge
        bars[i][4] = 0.0
    for i in range(505, 505 + p + 3):              # zero range, volume held
        flat(i, 70.0, 3.0)
    for i in range(600, 600 + p + 2):              # zero range and zero volume
        flat(i, 70.0, 0.0 if i % 2 else -0.0)
    bars[700][4] = 1e15                            # dwarfs the sums, then leaves
    bars[767][4] = 1e15                            # leaves p bars on, near 768
    bars[1020 - p][4] = 3e14                       # leaves at 1020
    bars[1023][4] = 1e13                           # enters at the edge's last bar
    bars[1100][4] = 1e301                          # a term too large for the short step
    bars[1101][4] = 2e300
    bars[1180] = [1e308, 1.7e308, -1.7e308, 1e308, 5.0]   # the range overflows
    bars[1181] = [0.0, 1.7e308, -1.7e308, 0.0, 5.0]
    for i in range(1279, min(1279 + p + 2, 1390)):  # signed zeros
        z = 0.0 if i % 2 else -0.0
        flat(i, z, z)
    for i in range(1400, min(1400 + p + 2, 1530)):  # tiny prices and volumes
        bars[i] = [1.5e-300, 2e-300, 1e-300, 1.5e-300, 1e-300]
    bars[1535][4] = 0.0                            # single zero volumes
    bars[1536][4] = -0.0
    for b in bars:
        b[0] = b[3]                                # open = close, as the columns give it
    return [tuple(b) + (0,) for b in bars]
'''
exec(BARS_SOURCE)


def columns(bars, names, a=0, b=None):
    return tuple([bar[COLUMN[k]] for bar in bars[a:b]] for k in names)


@pytest.mark.parametrize("period", PERIODS)
@pytest.mark.parametrize("name, build, names", CLASSES, ids=IDS)
def test_batch_equals_update_across_chunk_edges(name, build, names, period):
    bars = edge_bars(period)
    n = len(bars)
    args = [(b,) for b in bars]
    cols = lambda a, b: columns(bars, names, a, b)
    check_batch_equals_update(lambda: build(period), args, cols,
                              splits=(1 / n, 255 / n, 256 / n, 257 / n, 700 / n, 1101 / n,
                                      1281 / n))
    # Updates up to a cut, then a batch of the rest: the answers, and the
    # state the batch leaves (seen through the updates that follow).
    ref = build(period)
    want = [update_as_row(ref.update(*a), 1) for a in args]
    tail = args[:900]
    want_next = [update_as_row(ref.update(*a), 1) for a in tail]
    for cut in (1, 2, period, period + 1, 255, 256, 300, 1023):
        obj = build(period)
        got = [update_as_row(obj.update(*a), 1) for a in args[:cut]]
        got += as_rows(obj.batch(*cols(cut, n)), 1)
        assert_rows_equal(got, want, f"updates to {cut}, then batch")
        assert obj.is_ready() == ref.is_ready()
        got_next = [update_as_row(obj.update(*a), 1) for a in tail]
        assert_rows_equal(got_next, want_next, f"updates after the batch from {cut}")


@pytest.mark.parametrize("name, build, names", CLASSES, ids=IDS)
def test_batches_of_every_length_continue_exactly(name, build, names):
    # Batches of 1 .. 9 bars and of the chunk's length give the update loop's answers.
    bars = edge_bars(5)
    args = [(b,) for b in bars]
    ref = build(5)
    want = [update_as_row(ref.update(*a), 1) for a in args]
    for sizes in ((1, 2, 3, 4, 5, 6, 7, 8, 9), (256, 255, 257, 1)):
        obj, got, at, k = build(5), [], 0, 0
        while at < len(bars):
            size = sizes[k % len(sizes)]
            got += as_rows(obj.batch(*columns(bars, names, at, at + size)), 1)
            at, k = at + size, k + 1
        assert_rows_equal(got, want, f"batches of {sizes}")


# A bad bar as (high, low, close, volume) and its message (the open is the close).
BAD = [
    ((math.nan, 1.0, 1.0, 1.0), "open, high, low, close must all be finite"),
    ((2.0, -math.inf, 1.0, 1.0), "open, high, low, close must all be finite"),
    ((math.inf, 1.0, 1.5, 1.0), "open, high, low, close must all be finite"),
    ((1.0, 2.0, 1.5, 1.0), "high must be >= low"),
    ((2.0, 1.0, math.nan, 1.0), "open, high, low, close must all be finite"),
    ((2.0, 1.0, 2.5, 1.0), "high must be >= open and >= close"),
    ((2.0, 1.0, 0.5, 1.0), "low must be <= open and <= close"),
    ((2.0, 1.0, 1.5, math.inf), "volume must be finite"),
    ((2.0, 1.0, 1.5, math.nan), "volume must be finite"),
    ((2.0, 1.0, 1.5, -1.0), "volume must be non-negative"),
]


@pytest.mark.parametrize("at", [0, 1, 255, 256, 257, 511, 700, 1100, 1599])
@pytest.mark.parametrize("bad, message", BAD, ids=[b[1] + str(i) for i, b in enumerate(BAD)])
@pytest.mark.parametrize("name, build, names", CLASSES, ids=IDS)
def test_bad_bar_feeds_the_bars_before_it(name, build, names, bad, message, at):
    h, l, c, v = bad
    if "high" not in names and (h != h or l != l or h < l or abs(h) == math.inf
                                or abs(l) == math.inf or c > h or c < l):
        pytest.skip("the class reads no high or low")
    bars = [list(b) for b in edge_bars(20)]
    bars[at] = [c, h, l, c, v, 0]
    obj, ref = build(20), build(20)
    with pytest.raises(ValueError) as err:
        obj.batch(*columns(bars, names))
    assert str(err.value) == "invalid candle: " + message
    for b in bars[:at]:
        ref.update(tuple(b))
    probe = [tuple(b) for b in edge_bars(20, seed=8)[:400]]
    want = [update_as_row(ref.update(b), 1) for b in probe]
    got = [update_as_row(obj.update(b), 1) for b in probe]
    assert_rows_equal(got, want, f"state after the bad bar at {at}")


def test_cmf_volume_sum_is_rebuilt_when_a_dwarfing_volume_leaves():
    # With 1e20 held, the volumes of 1.0 beside it are lost to rounding; once
    # it leaves, both sums are rebuilt from the window (0.75, not the residue's
    # 1.0). After 300 bars, so that the batch meets it in its short step.
    bars = [(11.0, 12.0, 8.0, 11.0, 1.0, 0)] * 300 + [
        (12.0, 12.0, 8.0, 12.0, 1e20, 0), (11.0, 12.0, 8.0, 11.0, 1.0, 0),
        (12.0, 12.0, 8.0, 12.0, 1.0, 0), (12.0, 12.0, 8.0, 12.0, 1.0, 0)]
    want = [None] + [0.5] * 299 + [1.0, 1.0, 0.75, 1.0]
    ref = tavelo.ChaikinMoneyFlow(2)
    assert [ref.update(b) for b in bars] == want
    out = tavelo.ChaikinMoneyFlow(2).batch(*columns(bars, HLCV)).tolist()
    assert math.isnan(out[0]) and out[1:] == want[1:]


@pytest.mark.parametrize("period", [2, 20])
def test_windows_without_volume_answer_exact_values(period):
    # A window of zero volume: CMF 0.0 and MFI 50.0, exactly, in a long batch
    # (the short step) as in update.
    bars = edge_bars(period)
    cmf = tavelo.ChaikinMoneyFlow(period).batch(*columns(bars, HLCV)).tolist()
    mfi = tavelo.MFI(period).batch(*columns(bars, HLCV)).tolist()
    last = 250 + 2 * period + 2          # the last bar of the zero-volume run
    assert cmf[last] == 0.0 and math.copysign(1.0, cmf[last]) == 1.0
    assert mfi[last] == 50.0


LEVEL_SCRIPT = PRELUDE + BARS_SOURCE + r"""
COLUMN = {"high": 1, "low": 2, "close": 3, "volume": 4}
HLCV = ("high", "low", "close", "volume")
for name, make, names in (("ChaikinMoneyFlow", tavelo.ChaikinMoneyFlow, HLCV),
                          ("MFI", tavelo.MFI, HLCV), ("ADL", lambda p: tavelo.ADL(), HLCV),
                          ("ForceIndex", tavelo.ForceIndex, ("close", "volume"))):
    for p in (1, 5, 20, 300):
        bars = edge_bars(p)
        cols = {k: [b[COLUMN[k]] for b in bars] for k in names}
        obj = make(p)
        out = []
        for a, b in ((0, 1), (1, 257), (257, 1000), (1000, len(bars))):
            out += obj.batch(*[cols[k][a:b] for k in names]).tolist()
        ref = make(p)
        want = [ref.update(b) for b in bars]
        same = all(bits(u) == bits(v) for u, v in zip(want, out))
        print(name, p, hashlib.sha256(b"".join(bits(v) for v in out)).hexdigest()[:16],
              "same" if same else "DIFFERS")
"""


def test_every_level_gives_the_same_bits():
    runs = {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)}
    assert len(runs[0]) == 16
    assert [line for line in runs[0] + runs[1] if line.endswith("DIFFERS")] == []
    assert runs[1] == runs[0]
