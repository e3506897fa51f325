"""The momentum batches that answer long runs of finite inputs straight from
the column (and check finiteness a chunk at a time) against the update loop,
bit for bit: runs shorter and longer than the window, gaps inside and at the
edges of a check chunk (256 values), windows longer than a chunk, zeros of
both signs as the compared value, overflow, and batches that start after some
updates or come in several pieces."""
import random

import pytest

import tavelo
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


@pytest.mark.parametrize("period", [1, 2, 14, 100])
@pytest.mark.parametrize("name, build, width", HLC_CLASSES, ids=[c[0] for c in HLC_CLASSES])
def test_hlc_runs(name, build, width, period):
    bars = hlc_bars(period)
    n = len(bars)

    def cols(a, b):
        return tuple([bar[k] for bar in bars[a:b]] for k in (1, 2, 3))

    args = [(b,) for b in bars]
    check_batch_equals_update(lambda: build(period), args, cols, width,
                              splits=(255 / n, 256 / n, 257 / n, 0.5, 1399 / n, 1401 / n))
