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
HLCV = ("high", "low", "close", "volume")
CV = ("close", "volume")
HLV = ("high", "low", "volume")
NAN, INF = math.nan, math.inf

# (name, factory, columns, how a bad bar ends the batch: "candle" for
# InvalidCandle after the bars before it, "nothing" for InvalidCandle with no
# bar fed, "whole" for ATR's refusal of the whole input)
CLASSES = [
    ("ATR", lambda p: tavelo.ATR(p), HLC, "whole"),
    ("NATR", lambda p: tavelo.NATR(p), HLC, "candle"),
    ("TrueRange", lambda p: tavelo.TrueRange(), HLC, "candle"),
    ("TypicalPrice", lambda p: tavelo.TypicalPrice(), HLC, "candle"),
    ("WeightedClose", lambda p: tavelo.WeightedClose(), HLC, "candle"),
    ("MedianPrice", lambda p: tavelo.MedianPrice(), HL, "candle"),
    ("AVGPRICE", lambda p: tavelo.AVGPRICE(), OHLC, "candle"),
    ("BalanceOfPower", lambda p: tavelo.BalanceOfPower(), OHLC, "candle"),
    ("MFI", lambda p: tavelo.MFI(p), HLCV, "candle"),
    ("ADL", lambda p: tavelo.ADL(), HLCV, "candle"),
    ("OBV", lambda p: tavelo.OBV(), CV, "candle"),
    ("VolumePriceTrend", lambda p: tavelo.VolumePriceTrend(), CV, "candle"),
    ("NVI", lambda p: tavelo.NVI(), CV, "candle"),
    ("PVI", lambda p: tavelo.PVI(), CV, "candle"),
    ("ForceIndex", lambda p: tavelo.ForceIndex(p), CV, "candle"),
    ("EaseOfMovement", lambda p: tavelo.EaseOfMovement(p, 10000.0), HLV, "candle"),
    ("MarketFacilitationIndex", lambda p: tavelo.MarketFacilitationIndex(), HLV, "candle"),
    ("PLUS_DM", lambda p: tavelo.PLUS_DM(p), HLC, "candle"),
    ("MINUS_DM", lambda p: tavelo.MINUS_DM(p), HLC, "candle"),
    ("PLUS_DI", lambda p: tavelo.PLUS_DI(p), HLC, "candle"),
    ("MINUS_DI", lambda p: tavelo.MINUS_DI(p), HLC, "candle"),
    ("DX", lambda p: tavelo.DX(p), HLC, "candle"),
    ("ADX", lambda p: tavelo.ADX(p), HLC, "candle"),
    ("ADXR", lambda p: tavelo.ADXR(p), HLC, "candle"),
    ("ChaikinOscillator", lambda p: tavelo.ChaikinOscillator(max(p // 4, 1), max(p, 2)), HLCV,
     "nothing"),
]
WIDTH = {"ADX": 3}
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
    width = WIDTH.get(name, 1)
    check_batch_equals_update(lambda: build(period), args, cols, width,
                              splits=(1 / n, 255 / n, 256 / n, 257 / n, 0.5, 513 / n))
    check_after_updates(lambda: build(period), args, cols, width,
                        cuts=(1, 2, period, period + 1, 255, 256, 300))


# A bad bar as (high, low, close, volume), the candle check's message (the
# open is the close) and the columns a class must read to see it.
BAD = [
    ((NAN, 1.0, 1.0, 1.0), "open, high, low, close must all be finite", {"high"}),
    ((2.0, -INF, 1.0, 1.0), "open, high, low, close must all be finite", {"low"}),
    ((1.0, 2.0, 1.5, 1.0), "high must be >= low", {"high", "low"}),
    ((2.0, 1.0, NAN, 1.0), "open, high, low, close must all be finite", {"close"}),
    ((2.0, 1.0, 2.5, 1.0), "high must be >= open and >= close", {"close", "high"}),
    ((2.0, 1.0, 0.5, 1.0), "low must be <= open and <= close", {"close", "low"}),
    ((2.0, 1.0, 1.5, INF), "volume must be finite", {"volume"}),
    ((2.0, 1.0, 1.5, -1.0), "volume must be non-negative", {"volume"}),
]


# Each class with each bad bar it reads (a bad value in a column it does not take
# never reaches it).
BAD_BARS = [pytest.param(*cls, *b, id=f"{cls[0]}-{b[1]} ({','.join(sorted(b[2]))})")
            for cls in CLASSES for b in BAD if b[2] <= set(cls[2])]


@pytest.mark.parametrize("at", [0, 1, 13, 255, 256, 257, 258, 400, 599])
@pytest.mark.parametrize("name, build, names, refusal, bad, message, needs", BAD_BARS)
def test_bad_bar(name, build, names, refusal, bad, message, needs, at):
    bars = [list(b) for b in with_opens(hard_bars(14, n=600))]
    h, l, c, v = bad
    if "close" not in names:
        c = l                 # no close column: the open and close are the low
    bars[at] = [c, h, l, c, v, 0]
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
        if refusal == "candle":
            for b in bars[fed:at]:
                ref.update(tuple(b))
        # The state: that of the updates before the bad bar (none of them for
        # a refused input), seen through the answers that follow.
        probe = [tuple(b) for b in hard_bars(14, n=600, seed=9)[:300]]
        width = WIDTH.get(name, 1)
        want = [update_as_row(ref.update(b), width) for b in probe]
        got = [update_as_row(obj.update(b), width) for b in probe]
        assert_rows_equal(got, want, f"state after the bad bar at {at}, {fed} fed before")


LEVEL_SCRIPT = PRELUDE + r"""
import random
rng = random.Random(4)
bars, x = [], 100.0
for i in range(3000):
    x += rng.gauss(0.0, 1.0)
    lo, hi = x - rng.uniform(0.0, 2.0), x + rng.uniform(0.0, 2.0)
    c = lo + (hi - lo) * rng.random()
    bars.append((c, hi, lo, c, rng.uniform(0.0, 1000.0)))
for i in range(700, 760):
    bars[i] = (0.0, 1.7e308, -1.7e308, 0.0, 1e300)
for i in range(1200, 1204):
    bars[i] = (1e308, 1e308, 9e307, 1e308, 1.0)  # past half the largest float
for i in (1500, 1501, 1502, 1503):
    bars[i] = (5.0, 5.0, 5.0, 5.0, 0.0)           # flat bars, no volume: each lane of a four-bar group
cols = {"open": [b[0] for b in bars], "high": [b[1] for b in bars], "low": [b[2] for b in bars],
        "close": [b[3] for b in bars], "volume": [b[4] for b in bars]}
HLC = ("high", "low", "close")
for name, make, names in (("ATR", lambda: tavelo.ATR(14), HLC), ("NATR", lambda: tavelo.NATR(14), HLC),
                          ("ATR1", lambda: tavelo.ATR(1), HLC), ("TrueRange", lambda: tavelo.TrueRange(), HLC),
                          ("ForceIndex", lambda: tavelo.ForceIndex(13), ("close", "volume")),
                          ("ChaikinOscillator", lambda: tavelo.ChaikinOscillator(3, 10),
                           ("high", "low", "close", "volume")),
                          ("TypicalPrice", lambda: tavelo.TypicalPrice(), HLC),
                          ("WeightedClose", lambda: tavelo.WeightedClose(), HLC),
                          ("MedianPrice", lambda: tavelo.MedianPrice(), ("high", "low")),
                          ("AVGPRICE", lambda: tavelo.AVGPRICE(), ("open", "high", "low", "close")),
                          ("BalanceOfPower", lambda: tavelo.BalanceOfPower(),
                           ("open", "high", "low", "close")),
                          ("MarketFacilitationIndex", lambda: tavelo.MarketFacilitationIndex(),
                           ("high", "low", "volume"))):
    obj = make()
    out = (obj.batch(*[cols[k][:1000] for k in names]).tolist()
           + obj.batch(*[cols[k][1000:] for k in names]).tolist())
    ref = make()
    want = [ref.update((b[0], b[1], b[2], b[3], b[4], 0)) for b in bars]
    same = all(bits(u) == bits(v) for u, v in zip(want, out))
    print(name, hashlib.sha256(b"".join(bits(v) for v in out)).hexdigest(), "same" if same else "DIFFERS")
"""


def test_every_level_gives_the_same_bits():
    runs = {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)}
    assert len(runs[0]) == 12
    assert [line for line in runs[0] + runs[1] if line.endswith("DIFFERS")] == []
    assert runs[1] == runs[0]


@pytest.mark.parametrize("period", [1, 2, 14, 64, 100, 128, 129])
def test_ease_of_movement_long_windows(period):
    """EaseOfMovement's window sums run side by side between re-sums once the
    window is full and no held term is zero or huge: long walks across many
    chunks, interrupted by a zero volume at a chunk edge, a flat stretch (no
    move), a term beyond 1e300 entering and leaving, and midpoints past half
    the float maximum, against the update loop."""
    bars = [list(b) for b in hard_bars(period, n=3000)]
    for i in (1023, 1024, 1600):                  # zero volume: a zero term
        bars[i][4] = 0.0
    for i in range(1700, 1700 + period + 2):      # the same midpoint: no move
        bars[i] = [7.0, 8.0, 6.0, 7.0, 3.0, 0]
    bars[2100][4] = 1e-300                        # a term beyond 1e300
    for i in range(2400, 2403):                   # midpoints past half the maximum
        bars[i] = [1.6e308, 1.7e308, 1.5e308, 1.6e308, 1.0, 0]
    bars = [tuple(b) for b in bars]
    n = len(bars)
    args = [(b,) for b in bars]
    cols = lambda a, b: columns(bars, HLV, a, b)
    build = lambda: tavelo.EaseOfMovement(period, 10000.0)
    check_batch_equals_update(build, args, cols, 1,
                              splits=(700 / n, 1023 / n, 1025 / n, 0.5, 2101 / n, 2401 / n))
    check_after_updates(build, args, cols, 1,
                        cuts=(period + 1, 800, 1024, 1701, 2100, 2402, 2900))


@pytest.mark.parametrize("n", [600, 779, 781, 782, 783, 1034, 2000])
def test_chaikin_oscillator_steady_blocks(n):
    """ChaikinOscillator's seeded bars run as one stretch: the money-flow
    volumes of a block of 256 bars are taken four at a time while the line and
    the averages step through the block before it. Lengths that end the last
    block with 0 to 3 single bars, a line that overflows (huge volumes) and
    comes back as none, a flat stretch (zero range) across a block edge, and
    a bad bar in the last block, which refuses the whole input and leaves the
    object as it was."""
    bars = [list(b) for b in with_opens(hard_bars(10, n=n, seed=n))]
    for i in range(250, 262):                     # zero ranges across the first block edge
        bars[i] = [5.0, 5.0, 5.0, 5.0, 7.0, 0]
    for i in (n - 40, n - 39):                    # the line overflows, then stays none
        bars[i][4] = 1.7e308
    bars = [tuple(b) for b in bars]
    build = lambda: tavelo.ChaikinOscillator(3, 10)
    args = [(b,) for b in bars]
    cols = lambda a, b: columns(bars, HLCV, a, b)
    check_batch_equals_update(build, args, cols, 1, splits=(13 / n, 259 / n, 0.5))
    bad = [list(b) for b in bars]
    bad[n - 2][3] = bad[n - 2][1] + 1.0           # close above the high
    obj, ref = build(), build()
    for b in bars[:20]:
        obj.update(b), ref.update(b)
    with pytest.raises(ValueError):
        obj.batch(*columns([tuple(b) for b in bad], HLCV, 20))
    probe = bars[20:120]
    assert_rows_equal([update_as_row(obj.update(b), 1) for b in probe],
                      [update_as_row(ref.update(b), 1) for b in probe], "after the refusal")
