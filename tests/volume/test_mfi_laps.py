"""MFI's batch over windows of up to 64 bars: the flow sums a lap at a time
(from one re-sum to the next, four, two or one lap side by side) with the
index formed as the steps come, and the flows four bars at a time and the
index of four laps at once where the processor has AVX2. Bit for bit the
update loop, whatever bar of the re-sum schedule a chunk (256 bars) starts on,
through windows that hold no positive or no negative flow (the exact zero),
ties, signed zeros, negative prices, flows near the short step's limit and
tiny ones; at both processor levels, whole, after updates and split."""
import pytest

import tavelo
from harness import as_rows, assert_rows_equal, same_bits, update_as_row
from level_rows import PRELUDE, run_at_level

# Generates the same bars in the level script below.
LAP_SOURCE = r'''
def lap_bars(p, kind, n=1300, seed=5):
    """Valid (open, high, low, close, volume, 0) bars of one kind."""
    import random
    rng = random.Random(seed * 1000 + p * 10 + len(kind))
    bars, x = [], 50.0
    for i in range(n):
        x += rng.choice((-0.5, -0.25, 0.0, 0.0, 0.25, 0.5))   # ties: equal typical prices
        lo, hi = x - rng.choice((0.0, 0.25, 1.0)), x + rng.choice((0.0, 0.5, 1.0))
        c = rng.choice((lo, hi, x))
        bars.append([c, hi, lo, c, float(rng.randint(0, 9) * 100)])
    def flat(i, price, volume):
        bars[i] = [price, price, price, price, volume]
    if kind == "zero windows":
        # Runs of p and p - 1 bars without flow, ending on and beside chunk
        # edges, a few bars into a chunk and near its end.
        for end in (255, 256, 300, 511 - p // 2, 767, 1020):
            for i in range(end - p + 1, end + 1):
                bars[i][4] = 0.0
        for i in range(1100 - p + 2, 1101):
            bars[i][4] = 0.0
    elif kind == "one-sided":
        # Rising, then falling, longer than the window: one flow sum only.
        for i in range(200, 200 + 2 * p + 3):
            flat(i, 10.0 + i, 1.0 + i % 7)
        for i in range(700, 700 + 2 * p + 3):
            flat(i, 2000.0 - i, 1.0 + i % 5)
    elif kind == "signed zeros":
        # Prices of +-0 and negative prices, flows of both signs and zeros.
        for i in range(100, 900):
            if i % 5 == 0:
                z = 0.0 if i % 2 else -0.0
                bars[i] = [z, z, z, z, 3.0]
            else:
                y = -bars[i][1]
                bars[i] = [y - 0.5, y, y - 1.0, y - 0.5, bars[i][4]]
    elif kind == "huge":
        # Flows just inside the short step's limit (sums that cancel), one
        # just past it, and tiny ones.
        for i in range(100, 1200):
            bars[i][4] = rng.choice((9.0e297, 1.0e297, 3.0, 0.0))
        bars[600][4] = 5.0e298
        for i in range(1210, 1290):
            bars[i] = [1.5e-300, 2e-300, 1e-300, 1.5e-300, 1e-20 * (i % 3)]
    for b in bars:
        b[0] = b[3]                                # open = close, as the columns give it
    return [tuple(b) + (0,) for b in bars]
'''
exec(LAP_SOURCE)

HLCV = (1, 2, 3, 4)
KINDS = ["walk", "zero windows", "one-sided", "signed zeros", "huge"]
# Around the longest lap window (64), one re-sum a bar, and lengths that
# leave a few laps over after the laps taken four at a time.
PERIODS = [1, 2, 3, 7, 14, 15, 63, 64, 65]


def cols(bars, a=0, b=None):
    return tuple([bar[k] for bar in bars[a:b]] for k in HLCV)


@pytest.mark.parametrize("period", PERIODS)
@pytest.mark.parametrize("kind", KINDS)
def test_batch_equals_update_from_every_schedule_offset(kind, period):
    bars = lap_bars(period, kind)
    ref = tavelo.MFI(period)
    want = [update_as_row(ref.update(b), 1) for b in bars]
    obj = tavelo.MFI(period)
    assert_rows_equal(as_rows(obj.batch(*cols(bars)), 1), want, "whole")
    assert [obj.update(b) for b in bars[:300]] == [ref.update(b) for b in bars[:300]]
    # Updates up to a cut, then one batch of the rest: the chunks start on
    # each bar of the re-sum schedule in turn.
    for cut in sorted({period + 1 + d for d in (0, 1, 2, period // 2, period - 1, period)}):
        obj = tavelo.MFI(period)
        got = [update_as_row(obj.update(b), 1) for b in bars[:cut]]
        got += as_rows(obj.batch(*cols(bars, cut)), 1)
        assert_rows_equal(got, want, f"updates to {cut}, then batch")
        # The state the batch leaves: the next update continues the series.
        after = float(tavelo.MFI(period).batch(*cols(bars + bars[7:8]))[-1])
        assert same_bits(obj.update(bars[7]), after), f"update after the batch from {cut}"


@pytest.mark.parametrize("period", [2, 14, 64])
@pytest.mark.parametrize("sizes", [(4 * 14, 1), (255, 257, 3), (64 * 4 + 1, 63)],
                         ids=["laps of four", "chunk edges", "long laps"])
def test_split_batches_continue_exactly(period, sizes):
    bars = lap_bars(period, "zero windows")
    ref = tavelo.MFI(period)
    want = [update_as_row(ref.update(b), 1) for b in bars]
    obj, got, at, k = tavelo.MFI(period), [], 0, 0
    while at < len(bars):
        size = sizes[k % len(sizes)]
        got += as_rows(obj.batch(*cols(bars, at, at + size)), 1)
        at, k = at + size, k + 1
    assert_rows_equal(got, want, f"batches of {sizes}")


@pytest.mark.parametrize("period", [2, 4, 14, 64])
def test_hand_computed_index(period):
    # Prices 1, 3, 1, 3, ... with volume 1: a rise brings a positive flow of 3,
    # a fall a negative flow of 1, so an even window holds three times as much
    # positive flow: 100 - 100 / (1 + 3) = 75. Then a window without volume
    # (50), rising bars only (100) and falling bars only (0).
    flat = lambda price, volume: (price, price, price, price, volume, 0)
    bars = [flat(1.0 + 2.0 * (i % 2), 1.0) for i in range(900)]
    bars += [flat(1.0 + 2.0 * (i % 2), 0.0) for i in range(300)]
    bars += [flat(10.0 + i, 1.0) for i in range(300)]
    bars += [flat(400.0 - i, 2.0) for i in range(300)]
    out = tavelo.MFI(period).batch(*cols(bars)).tolist()
    p = period
    assert out[p:900] == [75.0] * (900 - p)
    assert out[900 + p - 1:1200] == [50.0] * (301 - p)
    assert out[1200 + p:1500] == [100.0] * (300 - p)
    assert out[1500 + p:1800] == [0.0] * (300 - p)


LEVEL_SCRIPT = PRELUDE + LAP_SOURCE + r"""
for kind in ("walk", "zero windows", "one-sided", "signed zeros", "huge"):
    for p in (1, 3, 14, 15, 64, 65):
        bars = lap_bars(p, kind)
        cols = [[b[k] for b in bars] for k in (1, 2, 3, 4)]
        ref = tavelo.MFI(p)
        want = [ref.update(b) for b in bars]
        for start in (0, p + 1, p + 2 + p // 2):
            obj = tavelo.MFI(p)
            out = [obj.update(b) for b in bars[:start]]
            for a, b in ((start, 257), (257, 1000), (1000, len(bars))):
                out += obj.batch(*[c[a:b] for c in cols]).tolist()
            same = all(bits(u) == bits(v) for u, v in zip(want, out))
            print(kind, p, start,
                  hashlib.sha256(b"".join(bits(v) for v in out)).hexdigest()[:16],
                  "same" if same else "DIFFERS")
"""


def test_every_level_gives_the_same_bits():
    runs = {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)}
    assert len(runs[0]) == 5 * 6 * 3
    assert [line for line in runs[0] + runs[1] if line.endswith("DIFFERS")] == []
    assert runs[1] == runs[0]
