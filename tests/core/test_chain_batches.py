"""The batch loops of the classes built from chains of averages (their stages in
locals in one loop, or a chunk at a time through the averages' own batches,
with a quick form checked afterwards) against the update loop, bit for bit:
through warm-up, check chunks (256 bars) and term chunks (512), runs of flat
and zero-range bars, signed zeros, non-finite inputs, values whose averages
or sums overflow, tiny values, and batches that start after some updates."""
import random

import pytest

import tavelo
from harness import check_batch_equals_update, hard_series
from test_window_batches import check_after_updates


def range_bars(lap, n=2200, seed=3):
    """(high, low) pairs: a walk with ranges of every size, runs of flat bars
    (longer than the averages take to reach 0), zeros of both signs, ranges
    that overflow (inf), ranges near the largest double, tiny ranges, and
    the walk again, spread across many check and term chunks."""
    rng = random.Random(seed)
    bars, x = [], 100.0
    for _ in range(n):
        x += rng.gauss(0.0, 1.0)
        bars.append((x + rng.uniform(0.0, 2.0), x - rng.uniform(0.0, 2.0)))
    for i in range(300, 300 + 3 * lap + 700):      # flat: the averages decay to 0
        bars[i] = (50.0, 50.0)
    for i in range(1100, 1100 + 2 * lap + 3):      # zeros of both signs
        bars[i] = (-0.0, 0.0) if i % 2 else (0.0, -0.0)
    for i in range(1200, 1206):                     # the range overflows
        bars[i] = (1.7e308, -1.7e308)
    for i in range(1300, 1300 + lap + 4):          # huge finite ranges
        bars[i] = (1.6e308, -1.5e308) if i % 3 else (1e308, 0.0)
    for i in range(1500, 1500 + 2 * lap):          # tiny ranges
        bars[i] = (2e-308, 1e-308) if i % 2 else (5e-324, 0.0)
    bars[1700] = (1e300, 0.0)                       # one huge range alone
    return bars


HL = [
    ("MassIndex", lambda p: tavelo.MassIndex(p, 2 * p + 1)),
    ("MassIndex-short-sum", lambda p: tavelo.MassIndex(p, 1)),
    ("MassIndex-long-sum", lambda p: tavelo.MassIndex(p, 300)),
    ("ChaikinVolatility", lambda p: tavelo.ChaikinVolatility(p, p + 1)),
    ("ChaikinVolatility-long-roc", lambda p: tavelo.ChaikinVolatility(p, 600)),
]


@pytest.mark.parametrize("period", [1, 2, 9, 25])
@pytest.mark.parametrize("name, build", HL, ids=[c[0] for c in HL])
def test_high_low_chains(name, build, period):
    bars = range_bars(period)
    n = len(bars)
    args = [((l, h, l, l, 0.0, 0),) for h, l in bars]

    def cols(a, b):
        return ([h for h, _ in bars[a:b]], [l for _, l in bars[a:b]])

    check_batch_equals_update(lambda: build(period), args, cols, 1,
                              splits=(255 / n, 257 / n, 511 / n, 0.5, 1201 / n, 1301 / n))
    check_after_updates(lambda: build(period), args, cols, 1,
                        cuts=(1, period, 2 * period + 1, 299, 1000, 1250))


GETTERS = [
    ("MassIndex", lambda: tavelo.MassIndex(9, 25), "hl"),
    ("PPO", lambda: tavelo.PPO(12, 26), "x"),
    ("DPO", lambda: tavelo.DPO(20), "x"),
    ("Coppock", lambda: tavelo.Coppock(14, 11, 10), "x"),
]


@pytest.mark.parametrize("name, make, cols", GETTERS, ids=[g[0] for g in GETTERS])
@pytest.mark.parametrize("stop", [5, 60, 1203, 2200])
def test_getters_after_batch(name, make, cols, stop):
    """value and is_ready after a batch are those the updates leave, also when
    the batch ends on bars without an answer."""
    bars = range_bars(9)[:stop]
    xs = [h for h, _ in bars]
    xs[stop - 3:] = [float("nan")] * 3
    a, b = make(), make()
    if cols == "hl":
        for h, l in bars:
            a.update((l, h, l, l, 0.0, 0))
        b.batch([h for h, _ in bars], [l for _, l in bars])
    else:
        for x in xs:
            a.update(x)
        b.batch(xs)
    assert a.is_ready() == b.is_ready()
    assert repr(a.value) == repr(b.value)


def chain_series(lap, n=1800, seed=5):
    """One column: a walk, the hard cases of a window (NaN and infinities,
    equal runs, signed zeros, 1e200 and -1e300, tiny values), a long run of
    zeros (averages exactly 0: zero denominators), values near the largest
    double (averages and their differences overflow), and the walk again."""
    rng = random.Random(seed)
    out, x = [], 100.0
    for _ in range(n):
        x += rng.gauss(0.0, 1.0)
        out.append(x)
    hard = hard_series(lap=max(lap, 2))
    out[200:200 + len(hard)] = hard
    out[700:700 + 4 * lap + 40] = [0.0] * (4 * lap + 40)
    out[900:906] = [1.7e308, -1.7e308, 1.7e308, 1.7e308, -1.7e308, 1e308]
    out[1000:1000 + 3 * lap] = [1.7e308] * (3 * lap)
    out[1300:1300 + 2 * lap] = [5e-324, -5e-324] * lap
    return out


ONE_SERIES = [
    ("APO", lambda p: tavelo.APO(p, 2 * p + 1)),
    ("PPO", lambda p: tavelo.PPO(p, 2 * p + 1)),
    ("TRIX", lambda p: tavelo.TRIX(p)),
    ("DPO", lambda p: tavelo.DPO(p)),
]


@pytest.mark.parametrize("period", [1, 2, 9, 30])
@pytest.mark.parametrize("name, build", ONE_SERIES, ids=[c[0] for c in ONE_SERIES])
def test_one_series_chains(name, build, period):
    xs = chain_series(period)
    n = len(xs)
    args = [(x,) for x in xs]
    check_batch_equals_update(lambda: build(period), args, lambda a, b: (xs[a:b],), 1,
                              splits=(0.1, 511 / n, 513 / n, 0.5, 905 / n))
    check_after_updates(lambda: build(period), args, lambda a, b: (xs[a:b],), 1,
                        cuts=(1, period, 2 * period + 1, 3 * period + 1, 800, 1001))


@pytest.mark.parametrize("period", [1, 2, 3, 20, 50, 64, 100, 700])
def test_dpo_runs(period):
    """DPO past the first window of a finite run reads the column itself: long
    finite runs (crossing the re-summation points and several chunks), short
    ones between single gaps, runs of zeros, and huge values inside a run. The
    stretches between re-summations run four (period up to 64) or two (up to
    128) side by side within a chunk, one at a time past that."""
    rng = random.Random(period)
    xs, x = [], 50.0
    for i in range(4000):
        x += rng.gauss(0.0, 1.0)
        xs.append(x)
    for at in (900, 905, 911, 2600):
        xs[at] = float("nan")
    xs[1500:1500 + period + 5] = [0.0] * (period + 5)
    xs[1800] = 1e300
    xs[1801] = 1.7e308
    xs[1802] = -1.7e308
    xs[3000:3000 + 2 * period] = [-0.0] * (2 * period)
    n = len(xs)
    args = [(v,) for v in xs]
    check_batch_equals_update(lambda: tavelo.DPO(period), args, lambda a, b: (xs[a:b],), 1,
                              splits=(0.2, 903 / n, 0.5, 1801 / n))
    check_after_updates(lambda: tavelo.DPO(period), args, lambda a, b: (xs[a:b],), 1,
                        cuts=(1, period + 2, 907, 1799, 3001))


MA_TYPES = range(6)


@pytest.mark.parametrize("fast_type", MA_TYPES)
@pytest.mark.parametrize("slow_type", MA_TYPES)
@pytest.mark.parametrize("signal_type", [0, 1, 4, 5])
def test_macdext_lines(fast_type, slow_type, signal_type):
    """MACDEXT's lines through their own batches a chunk at a time, the signal
    line step by step, for every kind of line: rows equal update's."""
    xs = chain_series(5, n=1300)
    n = len(xs)
    args = [(x,) for x in xs]

    def make():
        return tavelo.MACDEXT(3, fast_type, 7, slow_type, 4, signal_type)

    check_batch_equals_update(make, args, lambda a, b: (xs[a:b],), 3,
                              splits=(0.1, 511 / n, 513 / n, 905 / n))
    check_after_updates(make, args, lambda a, b: (xs[a:b],), 3, cuts=(1, 9, 701, 1001))


@pytest.mark.parametrize("periods", [(1, 1, 1), (14, 11, 10), (2, 30, 3), (40, 5, 600)])
def test_coppock(periods):
    """Coppock's rates of change in locals and its average over each chunk's
    sums: zeros (a zero base gives 0), overflowing changes (refused sums),
    gaps, and a long weighted average crossing chunks."""
    xs = chain_series(periods[2])
    xs[1500:1506] = [1e-300, 1e300, 1e-300, 5.0, -1e300, 1e-300]
    n = len(xs)
    args = [(x,) for x in xs]
    check_batch_equals_update(lambda: tavelo.Coppock(*periods), args, lambda a, b: (xs[a:b],),
                              1, splits=(0.1, 511 / n, 513 / n, 905 / n, 1503 / n))
    check_after_updates(lambda: tavelo.Coppock(*periods), args, lambda a, b: (xs[a:b],), 1,
                        cuts=(1, 12, 701, 1001, 1502))


def volume_bars(period, n=2000, seed=9):
    """(close, volume) pairs: a walk with volume, zero volume runs (the plain
    mean), zero closes, products that overflow or underflow, huge and tiny
    closes, across check chunks (256 bars) and re-summation points."""
    rng = random.Random(seed)
    bars, x = [], 100.0
    for _ in range(n):
        x += rng.gauss(0.0, 1.0)
        bars.append((x, rng.uniform(1.0, 1000.0)))
    for i in range(300, 300 + 2 * period + 3):
        bars[i] = (bars[i][0], 0.0)
    for i in range(700, 700 + period + 2):
        bars[i] = (0.0 if i % 2 else -0.0, 5.0)
    bars[900] = (1e300, 1e10)
    bars[901] = (1e-300, 1e-30)
    bars[1100] = (1.7e308, 1.0)
    bars[1101] = (-1.7e308, 2.0)
    for i in range(1300, 1300 + period):
        bars[i] = (1e-200, 1e-200)
    return bars


@pytest.mark.parametrize("period", [1, 2, 30, 300])
def test_vwma(period):
    bars = volume_bars(period)
    n = len(bars)
    args = [((c, c, c, c, v, 0),) for c, v in bars]

    def cols(a, b):
        return ([c for c, _ in bars[a:b]], [v for _, v in bars[a:b]])

    check_batch_equals_update(lambda: tavelo.VWMA(period), args, cols, 1,
                              splits=(255 / n, 257 / n, 0.25, 901 / n, 0.5))
    check_after_updates(lambda: tavelo.VWMA(period), args, cols, 1,
                        cuts=(1, period + 1, 299, 899, 1299))


@pytest.mark.parametrize("name, build", [
    ("AwesomeOscillator", lambda p: tavelo.AwesomeOscillator(p, 2 * p + 1)),
    ("AcceleratorOscillator", lambda p: tavelo.AcceleratorOscillator(p, 2 * p + 1, p + 1)),
    ("Qstick", lambda p: tavelo.Qstick(p)),
], ids=["AO", "AC", "Qstick"])
@pytest.mark.parametrize("period", [1, 5, 40])
def test_gathered_chunks(name, build, period):
    """The median and body columns gathered across check runs into long chunks
    (4096 bars): series longer than two chunks, cut at and beside chunk edges,
    with a bad bar ending the batch after the bars before it were fed."""
    bars = range_bars(period, n=9000)
    n = len(bars)
    if name == "Qstick":
        args = [((l, max(h, l), min(h, l), h, 0.0, 0),) for h, l in bars]
        def cols(a, b):
            return ([l for _, l in bars[a:b]], [h for h, _ in bars[a:b]])
    else:
        args = [((l, h, l, l, 0.0, 0),) for h, l in bars]
        def cols(a, b):
            return ([h for h, _ in bars[a:b]], [l for _, l in bars[a:b]])
    check_batch_equals_update(lambda: build(period), args, cols, 1,
                              splits=(4095 / n, 4096 / n, 4097 / n, 8191 / n))
    # A bad bar in the middle of a gathered chunk: the bars before it are fed.
    obj, ref = build(period), build(period)
    want = [ref.update(*a) for a in args[:5000]]
    hs, ls = cols(0, n)
    hs, ls = list(hs), list(ls)
    hs[5000] = float("nan")
    with pytest.raises(ValueError):
        obj.batch(hs, ls)
    assert repr(obj.update(*args[5000])) == repr(ref.update(*args[5000]))


@pytest.mark.parametrize("name, make", [
    ("MACDEXT-sma", lambda: tavelo.MACDEXT(12, 0, 26, 0, 9, 0)),
    ("MACDEXT-mixed", lambda: tavelo.MACDEXT(3, 3, 7, 5, 4, 2)),
    ("Coppock", lambda: tavelo.Coppock(14, 11, 10)),
], ids=lambda v: v if isinstance(v, str) else "")
def test_long_chunks(name, make):
    """The averages' batches a chunk of 4096 inputs at a time: a series longer
    than two chunks, the hard cases inside the second, cut beside the edges."""
    xs = chain_series(9, n=9000)
    xs[4000:4000 + 1800] = chain_series(9, n=1800, seed=8)
    n = len(xs)
    width = 3 if name.startswith("MACDEXT") else 1
    args = [(x,) for x in xs]
    check_batch_equals_update(make, args, lambda a, b: (xs[a:b],), width,
                              splits=(4095 / n, 4096 / n, 4097 / n, 8193 / n))


def long_chunk_bars(n=34000, seed=11):
    """(high, low) pairs: a walk longer than two chunks of 16384 bars, with
    medians that overflow the plain sum (the halves' branch), huge and tiny
    values, zeros of both signs and a flat run placed across both chunk edges."""
    rng = random.Random(seed)
    bars, x = [], 100.0
    for _ in range(n):
        x += rng.gauss(0.0, 1.0)
        bars.append((x + rng.uniform(0.0, 2.0), x - rng.uniform(0.0, 2.0)))
    for edge in (16384, 32768):
        for i in range(edge - 3, edge + 3):          # the halves' branch, odd and even bars
            bars[i] = (1.7e308, 1.6e308) if i % 2 else (1.7e308, -1.7e308)
        bars[edge + 5] = (1e300, -1e300)
        for i in range(edge + 40, edge + 140):       # zeros of both signs
            bars[i] = (0.0, -0.0) if i % 2 else (-0.0, -0.0)
        for i in range(edge + 300, edge + 400):      # tiny values
            bars[i] = (5e-324, 0.0) if i % 3 else (2e-308, -2e-308)
    for i in range(20000, 21500):                    # flat
        bars[i] = (7.0, 7.0)
    return bars


# (fast, slow, signal): slow 32 and 1024 re-sum exactly at the chunk edges
# (16 laps of the window divide 16384), 33 and 1023 beside them.
LONG_CHUNK_PERIODS = [(5, 34, 5), (16, 32, 8), (3, 33, 1), (511, 1024, 16), (1, 1023, 1024)]


@pytest.mark.parametrize("fast, slow, signal", LONG_CHUNK_PERIODS)
@pytest.mark.parametrize("name", ["AO", "AC"])
def test_long_median_chunks(name, fast, slow, signal):
    """The medians a chunk of 16384 bars at a time, two per vector operation,
    through the averages' batches (their side-by-side stretches between
    re-summations): cut at and beside the chunk edges and at odd bars, batches
    after updates, and a bad bar at and beside an edge."""
    make = ((lambda: tavelo.AwesomeOscillator(fast, slow)) if name == "AO"
            else (lambda: tavelo.AcceleratorOscillator(fast, slow, signal)))
    bars = long_chunk_bars()
    n = len(bars)
    args = [((l, h, l, l, 0.0, 0),) for h, l in bars]

    def cols(a, b):
        return ([h for h, _ in bars[a:b]], [l for _, l in bars[a:b]])

    check_batch_equals_update(make, args, cols, 1,
                              splits=(16383 / n, 16384 / n, 16385 / n, 16387 / n, 32767 / n))
    check_after_updates(make, args, cols, 1, cuts=(1, 16383, 16385))
    hs, ls = cols(0, n)
    for at, bad in [(16383, (float("nan"), 1.0)), (16384, (float("inf"), 1.0)),
                    (16385, (1.0, float("-inf"))), (32768, (1.0, 2.0))]:
        obj, ref = make(), make()
        for a in args[:at]:
            ref.update(*a)
        h2, l2 = list(hs), list(ls)
        h2[at], l2[at] = bad
        with pytest.raises(ValueError):
            obj.batch(h2, l2)
        assert obj.is_ready() == ref.is_ready()
        got_next = [obj.update(*a) for a in args[at:at + 2 * slow]]
        want_next = [ref.update(*a) for a in args[at:at + 2 * slow]]
        assert repr(got_next) == repr(want_next), f"after a bad bar at {at}"
