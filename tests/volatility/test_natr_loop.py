"""The steady loop ATR and NATR share, four bars at a time (the first bar of a
run on its own, then fours, then up to three more), against the update steps
bit for bit:
zero closes of both signs, overflowing true ranges and bad bars in every lane
of a four and in the tail, at and beside the check chunks' edges (256 bars),
batches of every short length, and the same bits at every processor level."""
import math

import pytest

import tavelo
from harness import assert_rows_equal, bits, check_batch_equals_update, update_as_row
from level_rows import PRELUDE, run_at_level

PREFIX = "invalid candle: "
NAN, INF = math.nan, math.inf

BARS = r'''
def natr_bars(n=1100, seed=6):
    """Valid bars: a walk, closes of 0.0 and -0.0 (low <= 0 <= high) and bars
    whose true range overflows, in each lane of a four and in a chunk's tail."""
    import random
    rng = random.Random(seed)
    bars, x = [], 100.0
    for i in range(n):
        x += rng.gauss(0.0, 1.0)
        lo, hi = x - rng.uniform(0.0, 2.0), x + rng.uniform(0.0, 2.0)
        bars.append((lo + (hi - lo) * rng.random(), hi, lo))
    for at in (7, 8, 9, 10, 257, 262, 267, 272, 509, 510, 511, 512, 513, 700, 701, 702, 703):
        if at >= n:
            continue
        z = 0.0 if at % 2 else -0.0
        bars[at] = (z, rng.uniform(0.0, 3.0), -rng.uniform(0.0, 3.0))
    for at in (30, 35, 40, 300, 305, 310, 315, 766, 767):
        if at < n:
            bars[at] = (0.0, 1.7e308, -1.7e308)
    bars[900:906] = [(5.0, 5.0, 5.0)] * len(bars[900:906])
    bars[600:640] = [(c - 300.0, h - 300.0, l - 300.0) for c, h, l in bars[600:640]]
    return [(c, h, l, c, 1.0, i) for i, (c, h, l) in enumerate(bars)]
'''
exec(BARS)


CLASSES = pytest.mark.parametrize("cls", ["ATR", "NATR"])


def cols(bars, a=0, b=None):
    return tuple([bar[k] for bar in bars[a:b]] for k in (1, 2, 3))


@CLASSES
@pytest.mark.parametrize("period", [1, 2, 14])
def test_batch_equals_update(cls, period):
    bars = natr_bars()
    n = len(bars)
    args = [(b,) for b in bars]
    splits = [c / n for c in (1, 5, 6, 9, 255, 256, 257, 258, 260, 261, 511, 512, 517, 700)]
    check_batch_equals_update(lambda: getattr(tavelo, cls)(period), args, lambda a, b: cols(bars, a, b),
                              splits=splits)


@CLASSES
@pytest.mark.parametrize("length", range(1, 14))
def test_short_batches_after_the_seed(cls, length):
    """Batches of 1 to 13 bars in a row on a seeded object, the rest updates."""
    bars = natr_bars(300)
    ref, obj = getattr(tavelo, cls)(3), getattr(tavelo, cls)(3)
    want = [update_as_row(ref.update(b), 1) for b in bars]
    got, i = [], 0
    while i < len(bars):
        if i < 20:
            got.append(update_as_row(obj.update(bars[i]), 1))
            i += 1
        else:
            got += [float(v) for v in obj.batch(*cols(bars, i, i + length))]
            i += length
    assert_rows_equal(got, want, f"batches of {length}")


BAD = [((NAN, 1.0, 1.0), "open, high, low, close must all be finite"),
       ((2.0, -INF, 1.0), "open, high, low, close must all be finite"),
       ((1.0, 2.0, 1.5), "high must be >= low"),
       ((2.0, 1.0, 2.5), "high must be >= open and >= close"),
       ((2.0, 1.0, 0.5), "low must be <= open and <= close")]
# ATR's batch names its one rule for the three columns instead.
ATR_MESSAGE = "high, low, close must be finite with low <= close <= high"


@pytest.mark.parametrize("at", [256, 257, 258, 259, 260, 261, 508, 509, 510, 511, 512])
@pytest.mark.parametrize("bad,message", BAD)
@CLASSES
def test_bad_bar_in_each_lane(cls, bad, message, at):
    """NATR's batch stops at the bad bar, with the state of the updates before
    it; ATR's refuses the whole batch and keeps the state it had."""
    bars = natr_bars(800)
    h, l, c = bad
    bars[at] = (c, h, l, c, 1.0, 0)
    obj, ref = getattr(tavelo, cls)(14), getattr(tavelo, cls)(14)
    with pytest.raises(ValueError) as err:
        obj.batch(*cols(bars))
    assert str(err.value) == (ATR_MESSAGE if cls == "ATR" else PREFIX + message)
    for b in bars[:at] if cls == "NATR" else []:
        ref.update(b)
    probe = natr_bars(300, seed=8)
    assert [bits(update_as_row(obj.update(b), 1)) for b in probe] == \
        [bits(update_as_row(ref.update(b), 1)) for b in probe]


LEVEL_SCRIPT = PRELUDE + BARS + r"""
bars = natr_bars()
for name, period in [(name, p) for name in ("ATR", "NATR") for p in (1, 2, 14)]:
    ref, obj = getattr(tavelo, name)(period), getattr(tavelo, name)(period)
    want = [ref.update(b) for b in bars]
    got, cuts = [], [0, 1, 6, 9, 256, 257, 261, 511, 700, len(bars)]
    for a, b in zip(cuts, cuts[1:]):
        got += rows(obj.batch(*[[bar[k] for bar in bars[a:b]] for k in (1, 2, 3)]), 1)
    same = [bits(v) for v in got] == [bits(v) for v in want]
    print(name, period, hashlib.sha256(b"".join(bits(v) for v in want)).hexdigest(), "same" if same else "DIFFERS")
"""


def test_every_level_gives_the_same_bits():
    runs = {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1, 2)}
    assert len(runs[0]) == 6
    assert [line for line in runs[0] + runs[1] + runs[2] if line.endswith("DIFFERS")] == []
    assert runs[1] == runs[0] and runs[2] == runs[0]
