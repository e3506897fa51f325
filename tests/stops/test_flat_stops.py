"""TtmSqueeze, TTM_TREND and ModifiedMaStop on flat prices.

Bars at one price (open = high = low = close = p) make the running sums of the
averages land a unit in the last place off p at most levels, and each of these
classes compares that residue with the close or with another band. A window of
such bars answers its exact flat value instead, at every level: TtmSqueeze
(1.0, 0.0), TTM_TREND -1.0 (a close equal to the average), ModifiedMaStop
(p, +1.0) (the seeded average is the close and stays there while the close
does). A window that holds one price a unit in the last place away is not
flat and computes as before.
"""
import math
from fractions import Fraction
from functools import partial

import pytest

import tavelo
from flat_levels import LEVELS, PERIODS, VOLUME, flat_candle, flat_candles, moving_candles
from harness import bits, check_batch_equals_update, check_reset_equals_fresh
from test_flat_windows import answers, columns_of

# name -> (default period, the flat answer at level p)
FLAT = {
    "TtmSqueeze": (20, lambda p: (1.0, 0.0)),
    "TTM_TREND": (6, lambda p: (-1.0,)),
    "ModifiedMaStop": (14, lambda p: (p, 1.0)),
}
CASES = [(name, period) for name in FLAT for period in [FLAT[name][0]] + PERIODS]
IDS = [f"{name}-{period}" for name, period in CASES]


def same(row, want):
    return row is not None and len(row) == len(want) and all(
        bits(a) == bits(b) for a, b in zip(row, want))


def rows_of(candles):
    return [(c,) for c in candles]


def with_dip(level, n_moving=60):
    """A moving history, then one bar well below the level: while the flat run
    that follows is one bar short of a window, that bar keeps it from being flat
    (and puts the close above TTM_TREND's average)."""
    d = level - 0.1 * abs(level)
    return moving_candles(n_moving, level) + [(d, d, d, d, VOLUME, 60_000 * n_moving)]


# ---- the flat value, from the start and after movement

@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("name, period", CASES, ids=IDS)
def test_flat_bars_from_the_start(name, period, level):
    want = FLAT[name][1](level)
    rows = rows_of(flat_candles(level, period + 20))
    for method, got in answers(name, (period,), rows).items():
        # The first answer comes with the bar that fills the windows.
        assert got[:period - 1] == [None] * (period - 1), method
        bad = [i for i in range(period - 1, len(rows)) if not same(got[i], want)]
        assert not bad, (method, bad[:3], got[bad[0]] if bad else None)


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("name, period", [c for c in CASES if c[0] != "ModifiedMaStop"],
                         ids=[i for i in IDS if not i.startswith("ModifiedMaStop")])
def test_flat_run_after_movement(name, period, level):
    want = FLAT[name][1](level)
    head = with_dip(level)
    rows = rows_of(head + flat_candles(level, period + 30, start=len(head)))
    covered = len(head) + period - 1  # the first bar whose window is all flat
    for method, got in answers(name, (period,), rows).items():
        assert got[covered - 1] is not None and not same(got[covered - 1], want), method
        bad = [i for i in range(covered, len(rows)) if not same(got[i], want)]
        assert not bad, (method, bad[:3], got[bad[0]] if bad else None)
    make = partial(getattr(tavelo, name), period)
    check_batch_equals_update(make, rows, lambda a, b: columns_of(name, rows[a:b]),
                              width=len(want), splits=(0.3, 0.6))
    check_reset_equals_fresh(make, rows, width=len(want))


def smma_averages(n, candles):
    s = tavelo.SMMA(n)
    return [s.update(c[3]) for c in candles]


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("period", [14] + PERIODS)
def test_modified_ma_stop_after_movement_approaches_the_level_from_its_side(period, level):
    # The seed window holds the first closes only, so after movement no window
    # is flat: the smoothed average keeps its memory of the history and moves
    # towards p, p + (a - p)(1 - 1/n)^k in exact arithmetic, never reaching or
    # crossing it. From the second flat bar on the stop is that average and the
    # direction tells the side it comes from: -1 from above, +1 from below.
    head = moving_candles(60, level)
    m = len(head)
    candles = head + flat_candles(level, 40 * period + 200, start=m)
    got = answers("ModifiedMaStop", (period,), rows_of(candles))
    avg = smma_averages(period, candles)
    side = -1.0 if avg[m] > level else 1.0
    for method, out in got.items():
        values = [out[i][0] for i in range(m + 1, len(candles))]
        assert all(out[i][1] == side for i in range(m + 1, len(candles))), method
        # Monotone towards p, on its own side, and close to it in the end.
        assert all(side * (b - a) >= 0.0 for a, b in zip(values, values[1:])), method
        assert all(side * (v - level) <= 0.0 for v in values), method
        assert abs(values[-1] - level) <= 1e-12 * abs(level), method
        # The stop is the average itself, as the plain smoothed average gives
        # it up to the bar where that lands on p; from there the stop stays p.
        for i in range(m + 1, len(candles)):
            if avg[i - 1] == level:
                assert all(v == level for v in values[i - m - 1:]), (method, i)
                break
            assert bits(out[i][0]) == bits(avg[i]), (method, i)


@pytest.mark.parametrize("level, period, step", [
    # Different closes whose seed average is exactly the level: the seed is not
    # flat, but the average then stays at the close while the close stays there
    # (the plain step would drift off it and turn the direction at the first).
    (1234.5678, 7, 1.234568),
    (0.0123, 7, 0.003358),
])
def test_modified_ma_stop_average_stays_at_the_close(level, period, step):
    closes = [level + step, level - step] + [level] * (period - 2)
    assert sum(closes) / period == level
    candles = [flat_candle(c, i) for i, c in enumerate(closes)]
    candles += flat_candles(level, 30 * period, start=len(candles))
    rows = rows_of(candles)
    for method, got in answers("ModifiedMaStop", (period,), rows).items():
        assert all(same(r, (level, 1.0)) for r in got[period - 1:]), method
    make = partial(tavelo.ModifiedMaStop, period)
    check_batch_equals_update(make, rows, lambda a, b: columns_of("ModifiedMaStop", rows[a:b]),
                              width=2, splits=(0.1, 0.5))
    check_reset_equals_fresh(make, rows, width=2)


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("period", [14] + PERIODS)
def test_modified_ma_stop_seed_one_ulp_off_is_not_flat(period, level):
    # One seed close a unit in the last place above the rest: the seed average
    # is the plain mean of the closes, computed as before.
    closes = [math.nextafter(level, math.inf)] + [level] * (period - 1)
    candles = [flat_candle(c, i) for i, c in enumerate(closes)]
    candles += flat_candles(level, 5, start=len(candles))
    avg = smma_averages(period, candles)
    for method, got in answers("ModifiedMaStop", (period,), rows_of(candles)).items():
        first = got[period - 1]
        assert bits(first[0]) == bits(avg[period - 1]), method
        assert first[1] == (1.0 if avg[period - 1] <= level else -1.0), method


# ---- one tick after a flat run

def squeeze_momentum_exact(closes, highs, lows):
    """The momentum of TtmSqueeze in exact arithmetic over one window."""
    n = len(closes)
    cs = [Fraction(c) for c in closes]
    sma = sum(cs) / n
    e = (sma + (Fraction(max(highs)) + Fraction(min(lows))) / 2) / 2
    ys = [c - e for c in cs]
    xs = range(n)
    sx, sy = Fraction(sum(xs)), sum(ys)
    sxy = sum(x * y for x, y in zip(xs, ys))
    sxx = Fraction(sum(x * x for x in xs))
    slope = (n * sxy - sx * sy) / (n * sxx - sx * sx)
    intercept = (sy - slope * sx) / n
    return (n - 1) * slope + intercept


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("name, period", CASES, ids=IDS)
def test_one_tick_after_a_flat_run(name, period, level):
    q = level * (1.0 + 1e-9)
    up = q > level
    head = flat_candles(level, period + 5)
    candles = head + [flat_candle(q, len(head))]
    dq = Fraction(q) - Fraction(level)
    for method, got in answers(name, (period,), rows_of(candles)).items():
        last = got[-1]
        if name == "TTM_TREND":
            # The close above an average of n - 1 levels and itself.
            assert last == ((1.0 if up else -1.0),), method
        elif name == "ModifiedMaStop":
            # The average moves (q - p) / n towards the tick; up keeps the up
            # trend, a tick down (at a negative level) falls below the stop.
            offset = Fraction(last[0]) - Fraction(level)
            assert abs(offset - dq / period) <= 1e-4 * abs(dq) / period, method
            assert last[1] == (1.0 if up else -1.0), method
        else:
            # The bands widen by 2 sqrt(n - 1) (q - p) / n, the channel by only
            # 1.5 (q - p) / n: no squeeze.
            closes = [c[3] for c in candles[-period:]]
            want = squeeze_momentum_exact(closes, closes, closes)
            assert last[0] == 0.0, method
            assert abs(Fraction(last[1]) - want) <= 1e-4 * abs(want), method


# ---- equality, never closeness: a window one ulp off computes as before

def midpoint(a, b):
    big = 8.988465674311579e307
    return (a + b) * 0.5 if abs(a) <= big and abs(b) <= big else a * 0.5 + b * 0.5


def squeeze_reference(candles, n, bb_mult=2.0, kc_mult=1.5):
    """TtmSqueeze step by step from its parts: the Bollinger bands, the simple
    average and the ATR of the library, then the channel, the squeeze and the
    momentum regression in the order of their operations."""
    bands, sma, atr = tavelo.BollingerBands(n, bb_mult), tavelo.SMA(n), tavelo.ATR(n)
    nf = float(n)
    sum_x = 0.5 * ((nf + -1.0) * nf)
    den = (((nf + nf) + -1.0) * ((nf + -1.0) * nf)) / 6.0 * nf - sum_x * sum_x
    out = []
    for i, c in enumerate(candles):
        b, s, a = bands.update(c[3]), sma.update(c[3]), atr.update(c)
        if b is None or s is None or a is None:
            out.append(None)
            continue
        m = a * kc_mult
        squeeze = 1.0 if (s - m <= b[2] and b[0] <= m + s) else 0.0
        window = candles[i - n + 1:i + 1]
        e = midpoint(s, midpoint(max(w[1] for w in window), min(w[2] for w in window)))
        sy = sxy = x = 0.0
        for w in window:
            d = w[3] - e
            sy = sy + d
            sxy = sxy + x * d
            x = x + 1.0
        slope = (sxy * nf - sy * sum_x) / den
        intercept = (sy - sum_x * slope) / nf
        out.append((squeeze, (nf + -1.0) * slope + intercept))
    return out


def trend_reference(candles, n):
    sma = tavelo.SMA(n)
    out = []
    for c in candles:
        s = sma.update(midpoint(c[1], c[2]))
        out.append(None if s is None else ((1.0 if c[3] > s else -1.0),))
    return out


REFERENCES = {"TtmSqueeze": squeeze_reference, "TTM_TREND": trend_reference}


@pytest.mark.parametrize("level", LEVELS)
@pytest.mark.parametrize("name, period", [c for c in CASES if c[0] in REFERENCES],
                         ids=[i for i in IDS if not i.startswith("ModifiedMaStop")])
def test_window_one_ulp_off_is_not_flat(name, period, level):
    ref = REFERENCES[name]
    # The reference is the class itself on ordinary bars...
    ordinary = moving_candles(80, level, seed=period)
    assert answers(name, (period,), rows_of(ordinary))["update"] == ref(ordinary, period)
    # ...and on flat runs holding one bar a unit in the last place off, at the
    # newest, a middle and the oldest place of the last window.
    off = math.nextafter(level, math.inf)
    total = 2 * period + 3
    for k in sorted({total - 1, total - 1 - period // 2, total - period}):
        candles = [flat_candle(off if i == k else level, i) for i in range(total)]
        want = ref(candles, period)
        for method, got in answers(name, (period,), rows_of(candles)).items():
            # Every bar whose window holds the odd one.
            for i in range(k, min(k + period, total)):
                assert same(got[i], want[i]), (method, k, i)
