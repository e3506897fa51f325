"""The candle batches that run a chunk of bars before checking it (the checks
beside the work, the columns read once) and fall back to checking first when a
chunk holds a bad bar: bit for bit the update loop across the chunk edges
(256 bars), a bad bar anywhere in a chunk stopping the batch where the checks
before each bar would, and the same answers at every processor level."""
import math

import pytest

import tavelo
from harness import assert_rows_equal, check_batch_equals_update, update_as_row
from level_rows import PRELUDE, run_at_level

from test_window_batches import COLUMN, check_after_updates, hard_bars

PREFIX = "invalid candle: "
HLC = ("high", "low", "close")
HL = ("high", "low")
OHLC = ("open", "high", "low", "close")
NAN, INF = math.nan, math.inf

# (name, factory, columns, width, how a bad bar ends the batch: "candle" for
# InvalidCandle after the bars before it, "whole" for ATR's refusal of the
# whole input)
CLASSES = [
    ("ATR", lambda p: tavelo.ATR(p), HLC, "whole"),
    ("NATR", lambda p: tavelo.NATR(p), HLC, "candle"),
    ("TrueRange", lambda p: tavelo.TrueRange(), HLC, "candle"),
    ("TypicalPrice", lambda p: tavelo.TypicalPrice(), HLC, "candle"),
    ("WeightedClose", lambda p: tavelo.WeightedClose(), HLC, "candle"),
    ("MedianPrice", lambda p: tavelo.MedianPrice(), HL, "candle"),
    ("AVGPRICE", lambda p: tavelo.AVGPRICE(), OHLC, "candle"),
    ("BalanceOfPower", lambda p: tavelo.BalanceOfPower(), OHLC, "candle"),
]
IDS = [c[0] for c in CLASSES]


def with_opens(bars, seed=2):
    """The bars with opens of their own, anywhere from the low to the high."""
    import random

    rng = random.Random(seed)
    out = []
    for o, h, l, c, v, t in bars:
        op = l + (h - l) * rng.random()
        out.append((op if l <= op <= h else c, h, l, c, v, t))
    return out


def columns(bars, names, a=0, b=None):
    return tuple([bar[COLUMN[k]] for bar in bars[a:b]] for k in names)


@pytest.mark.parametrize("period", [1, 2, 14])
@pytest.mark.parametrize("name, build, names, refusal", CLASSES, ids=IDS)
def test_batch_equals_update(name, build, names, refusal, period):
    bars = with_opens(hard_bars(period, n=900))
    n = len(bars)
    args = [(b,) for b in bars]
    cols = lambda a, b: columns(bars, names, a, b)
    check_batch_equals_update(lambda: build(period), args, cols, 1,
                              splits=(1 / n, 255 / n, 256 / n, 257 / n, 0.5, 513 / n))
    check_after_updates(lambda: build(period), args, cols, 1,
                        cuts=(1, 2, period, period + 1, 255, 256, 300))


# A bad bar as (high, low, close) and the candle check's message (the open
# is the close); the last three only a class with a close column refuses.
BAD = [
    ((NAN, 1.0, 1.0), "open, high, low, close must all be finite"),
    ((2.0, -INF, 1.0), "open, high, low, close must all be finite"),
    ((1.0, 2.0, 1.5), "high must be >= low"),
    ((2.0, 1.0, NAN), "open, high, low, close must all be finite"),
    ((2.0, 1.0, 2.5), "high must be >= open and >= close"),
    ((2.0, 1.0, 0.5), "low must be <= open and <= close"),
]


@pytest.mark.parametrize("at", [0, 1, 13, 255, 256, 257, 400, 599])
@pytest.mark.parametrize("bad, message", BAD, ids=[m for _, m in BAD])
@pytest.mark.parametrize("name, build, names, refusal", CLASSES, ids=IDS)
def test_bad_bar(name, build, names, refusal, bad, message, at):
    if "close" not in names and BAD.index((bad, message)) >= 3:
        pytest.skip("the class reads no close")
    bars = [list(b) for b in with_opens(hard_bars(14, n=600))]
    h, l, c = bad
    bars[at] = [c, h, l, c, 1.0, 0]
    for fed in [f for f in (0, 20) if f <= at]:
        obj, ref = build(14), build(14)
        for b in bars[:fed]:
            obj.update(tuple(b)), ref.update(tuple(b))
        with pytest.raises(ValueError) as err:
            obj.batch(*columns(bars, names, fed))
        if refusal == "whole":
            assert str(err.value) == "high, low, close must be finite with low <= close <= high"
        else:
            assert str(err.value) == PREFIX + message
            for b in bars[fed:at]:
                ref.update(tuple(b))
        # The state: that of the updates before the bad bar (none of them for
        # a refused input), seen through the answers that follow.
        probe = [tuple(b) for b in hard_bars(14, n=600, seed=9)[:300]]
        want = [update_as_row(ref.update(b), 1) for b in probe]
        got = [update_as_row(obj.update(b), 1) for b in probe]
        assert_rows_equal(got, want, f"state after the bad bar at {at}, {fed} fed before")


LEVEL_SCRIPT = PRELUDE + r"""
import random
rng = random.Random(4)
bars, x = [], 100.0
for i in range(3000):
    x += rng.gauss(0.0, 1.0)
    lo, hi = x - rng.uniform(0.0, 2.0), x + rng.uniform(0.0, 2.0)
    c = lo + (hi - lo) * rng.random()
    bars.append((c, hi, lo, c))
for i in range(700, 760):
    bars[i] = (0.0, 1.7e308, -1.7e308, 0.0)
h = [b[1] for b in bars]; l = [b[2] for b in bars]; c = [b[3] for b in bars]
for name, make in (("ATR", lambda: tavelo.ATR(14)), ("NATR", lambda: tavelo.NATR(14)),
                   ("ATR1", lambda: tavelo.ATR(1)), ("TrueRange", lambda: tavelo.TrueRange())):
    obj = make()
    out = obj.batch(h[:1000], l[:1000], c[:1000]).tolist() + obj.batch(h[1000:], l[1000:], c[1000:]).tolist()
    ref = make()
    want = [ref.update((b[0], b[1], b[2], b[3], 0.0, 0)) for b in bars]
    same = all(bits(u) == bits(v) for u, v in zip(want, out))
    print(name, hashlib.sha256(b"".join(bits(v) for v in out)).hexdigest(), "same" if same else "DIFFERS")
"""


def test_every_level_gives_the_same_bits():
    runs = {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)}
    assert len(runs[0]) == 4
    assert [line for line in runs[0] + runs[1] if line.endswith("DIFFERS")] == []
    assert runs[1] == runs[0]
