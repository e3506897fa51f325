"""ChaikinVolatility's and MassIndex's batches once their averages are seeded
and their windows full take a check chunk (256 bars) in one pass: the bar
checks two bars at a time beside the averages' chain, the window's leaving
values in a line on the stack. Bit for bit the update loop across chunk edges
and odd chunk tails, with windows shorter than, as long as and longer than a
chunk, and with the bars that send a chunk back to the step one bar at a time
(a range that overflows, a bad bar, runs of zero ranges that bring an average
or a ratio to exactly 0); whole, split, in batches of every small length,
after some updates, and with the same bits at both processor levels. Tiny
inputs with answers worked out by hand check the values themselves."""
import math

import pytest

import tavelo
from harness import as_rows, assert_rows_equal, check_batch_equals_update, update_as_row
from level_rows import PRELUDE, run_at_level

# Generates the same bars in the level script below.
BARS_SOURCE = r'''
def chain_bars(seed=4, n=2300):
    """(high, low) pairs: a walk, and beside the chunk edges the bars that stop a
    chunk's one pass: ranges that overflow (the last bar of a chunk, the first
    of the next, one inside), a single zero range, a run of zero ranges long
    enough for short averages to reach exactly 0 (the first one first, so that
    ratios of 0 and then 1.0 follow), zeros of both signs, huge and tiny
    finite ranges, and the walk again."""
    import random
    rng = random.Random(seed)
    bars, x = [], 100.0
    for _ in range(n):
        x += rng.gauss(0.0, 1.0)
        bars.append((x + rng.uniform(0.0, 2.0), x - rng.uniform(0.0, 2.0)))
    bars[300] = (bars[300][0], bars[300][0])       # one zero range
    bars[511] = (1.7e308, -1.7e308)                # overflows: a chunk's last bar
    bars[768] = (1.6e308, -1.5e308)                # overflows: a chunk's first bar
    bars[901] = (1.7e308, -1.7e308)                # overflows inside a chunk
    for i in range(1030, 1800):                    # zero ranges: the averages reach 0
        bars[i] = (-0.0, 0.0) if i % 7 == 0 else (60.0, 60.0)
    for i in range(1900, 1950):                    # huge finite ranges
        bars[i] = (1e300, -1e300) if i % 2 else (5e299, 0.0)
    for i in range(2000, 2040):                    # tiny ranges
        bars[i] = (3e-308, 1e-308) if i % 2 else (5e-324, 0.0)
    return bars
'''
exec(BARS_SOURCE)

N = 2300
CHUNK = 256

CLASSES = [
    ("MassIndex", lambda e, w: tavelo.MassIndex(e, w)),
    ("ChaikinVolatility", lambda e, w: tavelo.ChaikinVolatility(e, w)),
]
IDS = [c[0] for c in CLASSES]
# (average period, window): windows of one value, short ones, and ones that
# end just before, at and after a chunk's length.
PERIODS = [(1, 1), (2, 1), (2, 2), (9, 25), (3, 255), (9, 256), (2, 300), (1, 700)]


def update_args(bars):
    return [((l, h, l, l, 0.0, 0),) for h, l in bars]


def columns(bars, a=0, b=None):
    part = bars[a:b]
    return [h for h, _ in part], [l for _, l in part]


@pytest.mark.parametrize("periods", PERIODS, ids=[f"{e}-{w}" for e, w in PERIODS])
@pytest.mark.parametrize("name, build", CLASSES, ids=IDS)
def test_batch_equals_update_across_chunks(name, build, periods):
    bars = chain_bars()
    args = update_args(bars)
    make = lambda: build(*periods)
    cuts = (1, 255, 256, 257, 511, 513, 769, 902, 1031, 1500, 1901)
    check_batch_equals_update(make, args, lambda a, b: columns(bars, a, b),
                              splits=tuple(c / N for c in cuts))
    # Updates up to a cut, then a batch of the rest: the answers and the state
    # the batch leaves (seen through the updates that follow), its getters too.
    ref = make()
    want = [update_as_row(ref.update(*a), 1) for a in args]
    tail = args[:700]
    want_next = [update_as_row(ref.update(*a), 1) for a in tail]
    for cut in (1, 2 * periods[0] + periods[1] - 2, 255, 256, 257, 600, 1029, 1899):
        obj = make()
        got = [update_as_row(obj.update(*a), 1) for a in args[:cut]]
        got += as_rows(obj.batch(*columns(bars, cut)), 1)
        assert_rows_equal(got, want, f"updates to {cut}, then batch")
        check = make()
        for a in args:
            check.update(*a)
        assert obj.is_ready() == check.is_ready()
        if name == "MassIndex":
            assert repr(obj.value) == repr(check.value)
        got_next = [update_as_row(obj.update(*a), 1) for a in tail]
        assert_rows_equal(got_next, want_next, f"updates after the batch from {cut}")


@pytest.mark.parametrize("periods", [(1, 1), (9, 25), (2, 300)], ids=["1-1", "9-25", "2-300"])
@pytest.mark.parametrize("name, build", CLASSES, ids=IDS)
def test_batches_of_every_length_continue_exactly(name, build, periods):
    # Chunks of odd and even lengths, shorter than a group of two, one bar past
    # a chunk: each batch's chunks end where its columns end.
    bars = chain_bars(seed=9)
    ref = build(*periods)
    want = [update_as_row(ref.update(*a), 1) for a in update_args(bars)]
    for sizes in ((1, 2, 3, 4, 5, 6, 7, 8, 9), (256, 255, 257, 1), (3, 300, 513)):
        obj, got, at, k = build(*periods), [], 0, 0
        while at < len(bars):
            size = sizes[k % len(sizes)]
            got += as_rows(obj.batch(*columns(bars, at, at + size)), 1)
            at, k = at + size, k + 1
        assert_rows_equal(got, want, f"batches of {sizes}")


BAD = [
    ((1.0, 2.0), "high must be >= low"),
    ((math.nan, 1.0), "open, high, low, close must all be finite"),
    ((2.0, -math.inf), "open, high, low, close must all be finite"),
    ((math.inf, 1.0), "open, high, low, close must all be finite"),
]


@pytest.mark.parametrize("at", [256, 257, 300, 510, 511, 767, 1400])
@pytest.mark.parametrize("bad, message", BAD, ids=[str(i) for i in range(len(BAD))])
@pytest.mark.parametrize("name, build", CLASSES, ids=IDS)
def test_bad_bar_inside_a_chunk_feeds_the_bars_before_it(name, build, bad, message, at):
    # The chunk's one pass meets the bad bar: nothing of it is kept, the bars
    # before it are fed one at a time, the call raises.
    bars = chain_bars()
    bars[at] = bad
    obj, ref = build(3, 25), build(3, 25)
    with pytest.raises(ValueError) as err:
        obj.batch(*columns(bars))
    assert str(err.value) == "invalid candle: " + message
    for a in update_args(bars[:at]):
        ref.update(*a)
    probe = update_args(chain_bars(seed=8)[:600])
    want = [update_as_row(ref.update(*a), 1) for a in probe]
    got = [update_as_row(obj.update(*a), 1) for a in probe]
    assert_rows_equal(got, want, f"state after the bad bar at {at}")


@pytest.mark.parametrize("sum_period", [1, 2, 25, 300])
def test_mass_index_of_one_bar_averages_is_the_window_length(sum_period):
    # With ema_period 1 both averages are the range itself: every ratio is
    # exactly 1.0 (and 1.0 for a zero range), so every value is sum_period.
    bars = chain_bars()[:1020] + [(5.0, 5.0)] * 40 + chain_bars(seed=5)[:700]
    bars = [(h, l) for h, l in bars if math.isfinite(h - l)]
    out = tavelo.MassIndex(1, sum_period).batch(*columns(bars)).tolist()
    assert all(math.isnan(v) for v in out[:sum_period - 1])
    assert out[sum_period - 1:] == [float(sum_period)] * (len(bars) - sum_period + 1)


def test_flat_bars_give_exact_values():
    # Zero ranges from the start: both Mass Index averages 0, every ratio 1.0,
    # the value 25.0; the Chaikin average 0 and its change 0.0 (a zero base).
    bars = [(60.0, 60.0)] * 900
    mi = tavelo.MassIndex(9, 25).batch(*columns(bars)).tolist()
    assert mi[40:] == [25.0] * 860 and all(math.isnan(v) for v in mi[:40])
    cv = tavelo.ChaikinVolatility(10, 10).batch(*columns(bars)).tolist()
    assert cv[19:] == [0.0] * 881 and all(math.copysign(1.0, v) == 1.0 for v in cv[19:])


@pytest.mark.parametrize("roc_period, want", [
    (1, [100.0, 100.0, -75.0]),      # 1 -> 2 -> 4 -> 1
    (2, [300.0, -50.0, -50.0]),      # 1 -> 4, 2 -> 1, 4 -> 2
    (3, [0.0, 0.0, 0.0]),            # the same range three bars apart
])
def test_chaikin_volatility_of_one_bar_averages(roc_period, want):
    # ema_period 1: the average is the range itself (1, 2, 4, 1, 2, 4, ...),
    # and every change is exact; 900 bars cross several chunks.
    ranges = [1.0, 2.0, 4.0] * 300
    bars = [(100.0 + r, 100.0) for r in ranges]
    out = tavelo.ChaikinVolatility(1, roc_period).batch(*columns(bars)).tolist()
    assert all(math.isnan(v) for v in out[:roc_period])
    # The value at bar k compares range k with range k - roc_period.
    for k in range(roc_period, len(bars)):
        assert out[k] == want[(k - roc_period) % 3], k


LEVEL_SCRIPT = PRELUDE + BARS_SOURCE + r"""
bars = chain_bars()
h = [b[0] for b in bars]
l = [b[1] for b in bars]
for name, make in (("MassIndex", tavelo.MassIndex), ("ChaikinVolatility", tavelo.ChaikinVolatility)):
    for e, w in ((1, 1), (2, 2), (9, 25), (3, 255), (2, 300)):
        obj = make(e, w)
        out = []
        for a, b in ((0, 1), (1, 257), (257, 1000), (1000, len(bars))):
            out += obj.batch(h[a:b], l[a:b]).tolist()
        out += [obj.update((l[i], h[i], l[i], l[i], 0.0, 0)) for i in range(300)]
        ref = make(e, w)
        want = [ref.update((lo, hi, lo, lo, 0.0, 0)) for hi, lo in bars]
        want += [ref.update((l[i], h[i], l[i], l[i], 0.0, 0)) for i in range(300)]
        same = all(bits(u) == bits(v) for u, v in zip(want, out))
        print(name, e, w, hashlib.sha256(b"".join(bits(v) for v in out)).hexdigest()[:16],
              "same" if same else "DIFFERS")
"""


def test_every_level_gives_the_same_bits():
    runs = {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)}
    assert len(runs[0]) == 10
    assert [line for line in runs[0] + runs[1] if line.endswith("DIFFERS")] == []
    assert runs[1] == runs[0]
