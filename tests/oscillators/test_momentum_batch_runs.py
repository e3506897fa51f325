"""The momentum batches that answer long runs of finite inputs straight from
the column (and check finiteness a chunk at a time) against the update loop,
bit for bit: runs shorter and longer than the window, gaps inside and at the
edges of a check chunk (256 values), windows longer than a chunk, zeros of
both signs as the compared value, overflow, and batches that start after some
updates or come in several pieces."""
import random

import pytest

import tavelo
from level_rows import PRELUDE, run_at_level
from harness import as_rows, assert_rows_equal, check_batch_equals_update, hard_series, \
    update_as_row


def gappy_series(seed=3, period=10):
    """A walk cut by NaN and infinities: lone gaps, runs of gaps, gaps on and
    beside the check-chunk edges, finite runs of exactly period, period + 1
    and period + 2 values, zeros of both signs, and values whose differences
    and ratios overflow."""
    rng = random.Random(seed)
    inf, nan = float("inf"), float("nan")
    out, x = [], 100.0
    for _ in range(1500 + 8 * period):
        x += rng.gauss(0.0, 1.0)
        out.append(x)
    for i in (0, 255, 256, 511, 513, 700, 701, 702, 1023, 1024):
        out[i] = nan if i % 2 else inf
    at = 760
    for run in (period - 1, period, period + 1, period + 2, 1, 2 * period + 1):
        at += run
        out[at] = -inf
        at += 1
    for i in range(at + 10, at + 10 + 3 * period):
        out[i] = 0.0 if i % 3 else -0.0
    out[1100:1105] = [1e308, -1e308, 1e-308, 0.0, 1e308]
    out[1300] = nan
    return out


def check_pieces(make, xs, cuts):
    """Updates up to cuts[0], then one batch for each piece between the cuts:
    the answers and the state left behind (seen through further updates) match
    the update loop."""
    ref = make()
    want = [update_as_row(ref.update(x), 1) for x in xs]
    tail = xs[: len(xs) // 2]
    want_next = [update_as_row(ref.update(x), 1) for x in tail]
    obj = make()
    got = [update_as_row(obj.update(x), 1) for x in xs[: cuts[0]]]
    bounds = list(cuts) + [len(xs)]
    for a, b in zip(bounds, bounds[1:]):
        got += as_rows(obj.batch(xs[a:b]), 1)
    assert_rows_equal(got, want, f"pieces at {cuts}")
    assert_rows_equal([update_as_row(obj.update(x), 1) for x in tail], want_next,
                      f"updates after pieces at {cuts}")


ROC_FAMILY = [tavelo.ROC, tavelo.ROCP, tavelo.ROCR, tavelo.ROCR100, tavelo.MOM]


def dwarfing_series(period, seed=9):
    """Long finite stretches (several check chunks) with moves that dwarf the
    rest of the window when they leave (a jump of 1e12 among unit steps, then
    tiny steps), runs of equal values (no move at all), values just below and
    above the size where two inputs' difference could overflow a sum, and a
    single such value at the end of a chunk (so the next chunk starts after
    it)."""
    rng = random.Random(seed)
    out, x = [], 50.0
    for i in range(2000 + 4 * period):
        x += rng.gauss(0.0, 1.0)
        out.append(x)
    out[300:300 + period + 2] = [7.0] * (period + 2)
    out[420:420 + period + 2] = [7.1 + 0.1 * (i % 3) for i in range(period)] + [7.0, 7.0]
    out[422 + period:422 + 2 * period + 2] = [7.0] * (period + 2)
    out[600] = out[599] + 1e12
    for i in range(601, 601 + 2 * period + 2):
        out[i] = out[600] + (i - 600) * 1e-3
    out[900:903] = [1e299, -1e299, 1e299]
    out[1023] = -1e302
    out[1200] = 1e301
    out[1500:1500 + period + 1] = [0.0, -0.0] * (period // 2) + [0.0] * (period % 2 + 1)
    out[1800:1803] = [1.7e308, -1.7e308, 1.0]      # a change that overflows
    return out


ONE_SERIES = [
    ("CMO", lambda p: tavelo.CMO(p)),
    ("TSI", lambda p: tavelo.TSI(p, p // 3 + 1)),
    ("CenterOfGravity", lambda p: tavelo.CenterOfGravity(p)),
    ("StochRSI", lambda p: tavelo.StochRSI(p, p)),
    ("StochRSI-short-window", lambda p: tavelo.StochRSI(p, 2)),
]


@pytest.mark.parametrize("period", [1, 2, 14, 300])
@pytest.mark.parametrize("name, build", ONE_SERIES, ids=[c[0] for c in ONE_SERIES])
def test_one_series_runs(name, build, period):
    xs = dwarfing_series(period) + gappy_series(period=period) + hard_series(lap=period)
    make = lambda: build(period)
    check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],),
                              splits=(0.1, 0.17, 0.5, 0.9))
    for cuts in ((0, 5, 300, 301, 1000), (period, period + 1, 2 * period + 3),
                 (1, 256, 257, 1100), (0, 601, 602, 1201)):
        check_pieces(make, xs, cuts)


@pytest.mark.parametrize("period", [1, 2, 10, 255, 300])
@pytest.mark.parametrize("cls", ROC_FAMILY, ids=lambda c: c.__name__)
def test_roc_family_runs(cls, period):
    xs = gappy_series(period=period) + hard_series(lap=period)
    check_batch_equals_update(lambda: cls(period), [(x,) for x in xs], lambda a, b: (xs[a:b],),
                              splits=(0.1, 0.17, 0.5, 0.9))
    for cuts in ((0, 5, 300, 301, 1000), (period, period + 1, 2 * period + 3),
                 (1, 256, 257, 1100)):
        check_pieces(lambda: cls(period), xs, cuts)


@pytest.mark.parametrize("cls", ROC_FAMILY, ids=lambda c: c.__name__)
def test_roc_family_zero_divisor_in_a_run(cls):
    """A zero of either sign as the compared value, deep inside a finite run,
    answers +0.0 (MOM: the plain difference), as update does."""
    xs = [1.0, 2.0, 0.0, -0.0, 4.0, 5.0, 6.0] * 80
    got = as_rows(cls(2).batch(xs), 1)
    ref = cls(2)
    assert_rows_equal(got, [update_as_row(ref.update(x), 1) for x in xs], "batch vs update")
    zero_old = got[4 + 7 * 40], got[5 + 7 * 40]  # 4.0 over 0.0, 5.0 over -0.0
    if cls is tavelo.MOM:
        assert zero_old == (4.0, 5.0)
    else:
        assert [str(v) for v in zero_old] == ["0.0", "0.0"]


def test_mom_value_after_batches():
    """MOM.value is the last answer of a batch, kept through a batch with no
    answer (all gaps, or still warming up)."""
    m = tavelo.MOM(3)
    m.batch([1.0, 2.0, 3.0])
    assert m.value is None
    m.batch([float("nan")] * 300 + [10.0])
    assert m.value == 9.0
    m.batch([float("nan"), float("inf")])
    assert m.value == 9.0
    m.batch([float(i) for i in range(600)])
    assert m.value == 3.0


def hlc_bars(period, seed=4):
    """Valid candles (open = close) around dwarfing_series: wide and narrow
    ranges, runs of flat bars (no range at all), a range that dwarfs the rest
    of a window when it leaves, prices beside and beyond the size where a
    range could overflow a sum, and zeros of both signs."""
    rng = random.Random(seed)
    bars = []
    for x in dwarfing_series(period):
        if abs(x) > 1e298:
            lo, hi = x, x
        else:
            lo, hi = x - rng.uniform(0.0, 2.0), x + rng.uniform(0.0, 2.0)
        c = lo + (hi - lo) * rng.random()
        bars.append((c, hi, lo, c, 1.0, 0))
    for i in range(700, 700 + 4 * period + 3):       # flat bars: no range anywhere
        bars[i] = (7.0, 7.0, 7.0, 7.0, 1.0, 0)
    bars[1400] = (5.0, 5.0 + 1e13, 5.0, 5.0, 1.0, 0)  # a range of 1e13 among ranges of ~2
    bars[1300] = (1e299, 1e299, -1e299, 1e299, 1.0, 0)
    return bars


HLC_CLASSES = [
    ("UltimateOscillator", lambda p: tavelo.UltimateOscillator(p, 2 * p, 4 * p), 1),
    ("UltimateOscillator-unordered", lambda p: tavelo.UltimateOscillator(3 * p, p, 2 * p), 1),
    ("Vortex", lambda p: tavelo.Vortex(p), 2),
]


def check_hlc_bars(build, bars, width, cuts):
    """batch == update over candles given as tuples, also split at each of `cuts`."""
    n = len(bars)

    def cols(a, b):
        return tuple([bar[k] for bar in bars[a:b]] for k in (1, 2, 3))

    return check_batch_equals_update(build, [(b,) for b in bars], cols, width,
                                     splits=tuple(cut / n for cut in cuts))


@pytest.mark.parametrize("period", [1, 2, 14, 100])
@pytest.mark.parametrize("name, build, width", HLC_CLASSES, ids=[c[0] for c in HLC_CLASSES])
def test_hlc_runs(name, build, width, period):
    bars = hlc_bars(period)
    check_hlc_bars(lambda: build(period), bars, width, (255, 256, 257, len(bars) / 2, 1399, 1401))


def rare_step_bars(period):
    """A walk, then a bar whose range (1e13) dwarfs every other and, straight
    after it, flat bars (no range at all) for longer than every window: the
    windows drop the wide bar one after another (each rebuilt at its own
    step) and then hold only zero terms. The walk comes back afterwards, and
    the same again on a second chunk edge."""
    rng = random.Random(period)
    bars, x = [], 100.0
    for wide_at in (300, 1100):
        while len(bars) < wide_at:
            x += rng.gauss(0.0, 1.0)
            lo, hi = x - rng.uniform(0.0, 2.0), x + rng.uniform(0.0, 2.0)
            c = lo + (hi - lo) * rng.random()
            bars.append((c, hi, lo, c, 1.0, 0))
        bars.append((x, x + 1e13, x, x, 1.0, 0))
        bars += [(7.0, 7.0, 7.0, 7.0, 1.0, 0)] * (4 * period + 6)
    bars += [(7.0 + i % 3, 9.0, 6.0, 7.0 + i % 3, 1.0, 0) for i in range(300)]
    return bars


@pytest.mark.parametrize("period", [1, 2, 14])
@pytest.mark.parametrize("name, build, width", HLC_CLASSES, ids=[c[0] for c in HLC_CLASSES])
def test_hlc_rare_steps_in_the_short_step(name, build, width, period):
    # The windows' rebuilds and empty sums at different steps of one run,
    # answered as update answers them; a window of flat bars answers the
    # exact value of no range (Vortex 0.0 and 0.0, UltimateOscillator 50.0).
    bars = rare_step_bars(period)
    want = check_hlc_bars(lambda: build(period), bars, width, (300, 301, len(bars) / 2))
    flat_end = 300 + 4 * period + 6
    assert want[flat_end] == ((0.0, 0.0) if width == 2 else 50.0)


HLC_LEVEL_SCRIPT = PRELUDE + r"""
import random
N = 3000
rng = random.Random(5)
x, h, l, c = 100.0, [], [], []
for i in range(N):
    x += rng.gauss(0.0, 1.0)
    lo, hi = x - rng.uniform(0.0, 2.0), x + rng.uniform(0.0, 2.0)
    if 700 <= i < 760:
        lo = hi = x = 7.0
    if i in (500, 1500):
        hi = lo + 1e13
    if i == 2000:
        lo, hi = -1e299, 1e299
    h.append(hi); l.append(lo); c.append(lo + (hi - lo) * rng.random())
for name, make, width in (("Vortex", lambda p: tavelo.Vortex(p), 2),
                          ("UltimateOscillator", lambda p: tavelo.UltimateOscillator(p, 2 * p, 3 * p), 1)):
    for p in (1, 3, 14):
        ref = make(p)
        want = [ref.update((c[i], h[i], l[i], c[i], 1.0, 0)) for i in range(N)]
        obj = make(p)
        got = []
        for a, b in ((0, 1), (1, 257), (257, 1501), (1501, N)):
            got += rows(obj.batch(h[a:b], l[a:b], c[a:b]), width)
        same = [bits(v) for v in got] == [bits(v) for v in want]
        print(name, p, hashlib.sha256(b"".join(bits(v) for v in got)).hexdigest()[:16],
              "same" if same else "DIFFERS")
"""


def test_hlc_short_steps_give_the_same_bits_at_every_level():
    runs = {level: run_at_level(HLC_LEVEL_SCRIPT, level) for level in (0, 1)}
    assert len(runs[0]) == 6
    assert [line for line in runs[0] + runs[1] if line.endswith("DIFFERS")] == []
    assert runs[1] == runs[0]


@pytest.mark.parametrize("at", [0, 1, 255, 256, 257, 700])
@pytest.mark.parametrize("name, build, width", HLC_CLASSES, ids=[c[0] for c in HLC_CLASSES])
def test_hlc_bad_bar_in_a_long_batch(name, build, width, at):
    # A bar with its close above its high at a chunk edge or inside a chunk
    # of the short step: the batch raises, and the bars before it were fed
    # (the state continues as update's), the rest were not.
    bars = rare_step_bars(3)[:1000]
    ref = build(3)
    for b in bars[:at]:
        ref.update(b)
    obj = build(3)
    bad = list(zip(*[(b[1], b[2], b[3]) for b in bars]))
    high, low, close = (list(col) for col in bad)
    close[at] = high[at] + 1.0
    with pytest.raises(ValueError):
        obj.batch(high, low, close)
    tail = bars[at + 1:at + 60]
    assert_rows_equal([update_as_row(obj.update(b), width) for b in tail],
                      [update_as_row(ref.update(b), width) for b in tail],
                      f"state after the bad bar at {at}")
