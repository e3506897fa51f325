"""The exact batches of the running-sum and high/low windows step several
stretches of the window side by side, and check a stretch's inputs while they
run it (zeros, non-finite values, overflow, equal runs). These columns are long
enough to reach those loops at every lane, with the special values placed in
different lanes and stretches; `batch` must equal the `update` loop bit for bit,
split anywhere, and leave the object where the updates leave it."""
import math
import random

import pytest

import tavelo
from harness import as_rows, assert_rows_equal, same_bits, update_as_row

LENGTH = 9000


def walk(seed, n=LENGTH, start=1000.0, step=1.0):
    rng = random.Random(seed)
    out, x = [], start
    for _ in range(n):
        x += rng.gauss(0.0, step)
        out.append(x)
    return out


def place(xs, at, values):
    xs = list(xs)
    for k, v in enumerate(values):
        if 0 <= at + k < len(xs):
            xs[at + k] = v
    return xs


def series():
    """Named price columns, each a walk with its special values."""
    w = walk(1)
    nan, inf = float("nan"), float("inf")
    cols = {"walk": w}
    cols["zeros"] = place(place(place(w, 2500, [0.0]), 5003, [-0.0, 0.0]), 7777, [0.0] * 3)
    cols["gaps"] = place(place(place(w, 3001, [nan]), 6100, [inf]), 6101, [-inf, nan])
    cols["overflow"] = place(place(w, 4000, [1e300, 1.7e308, -1.7e308]), 6500, [1e150, -1e200, 1e75])
    cols["flat"] = place(place(w, 1900, [5.0] * 70), 5200, [7.0] * 25 + [7.0, 8.0] * 10)
    pairs = list(w)
    for k in range(700, LENGTH, 997):
        pairs[k] = pairs[k - 1]
    cols["equal_neighbours"] = pairs
    rng = random.Random(5)
    cols["small"] = [rng.choice((-1.0, 0.0, 1.0, 2.0, -0.0)) for _ in range(LENGTH)]
    cols["near_zero"] = [x - 1000.0 for x in walk(9, step=0.001)]
    cols["tiny"] = [x * 1e-300 for x in walk(3)]
    return cols


SERIES = series()
CUTS = (0, 1, 777, 4096, 6500)


def check(make, cols, width=1):
    n = len(cols[0])
    rows = list(zip(*cols))
    ref = make()
    want = [update_as_row(ref.update(*r), width) for r in rows]
    tail = [update_as_row(ref.update(*r), width) for r in rows[:50]]
    obj = make()
    got = as_rows(obj.batch(*cols), width)
    assert_rows_equal(got, want, "batch vs update")
    after = [update_as_row(obj.update(*r), width) for r in rows[:50]]
    assert_rows_equal(after, tail, "update after batch")
    # The same columns cut into pieces at places that fall at different points
    # of the stretches.
    obj = make()
    pieces = []
    bounds = [c for c in CUTS if c < n] + [n]
    for a, b in zip(bounds, bounds[1:]):
        pieces += as_rows(obj.batch(*[c[a:b] for c in cols]), width)
    assert_rows_equal(pieces, want, "batch in pieces")


SINGLE = [
    ("SMA", lambda p: tavelo.SMA(p), 1),
    ("WMA", lambda p: tavelo.WMA(p), 1),
    ("BollingerBands", lambda p: tavelo.BollingerBands(p, 2.0), 4),
    ("StdDev", lambda p: tavelo.StdDev(p), 1),
    ("Variance", lambda p: tavelo.Variance(p), 1),
    ("Skewness", lambda p: tavelo.Skewness(p), 1),
    ("Kurtosis", lambda p: tavelo.Kurtosis(p), 1),
    ("MIDPOINT", lambda p: tavelo.MIDPOINT(p), 1),
]
PERIODS = (1, 2, 3, 5, 20, 33)


@pytest.mark.parametrize("name,make,width", SINGLE, ids=[s[0] for s in SINGLE])
@pytest.mark.parametrize("period", PERIODS)
def test_single_series(name, make, width, period):
    if name == "Kurtosis" and period < 4:
        period = 4
    if name == "Skewness" and period < 3:
        period = 3
    for key, xs in SERIES.items():
        try:
            check(lambda: make(period), [xs], width)
        except AssertionError as e:
            raise AssertionError(f"{name}({period}) on {key}: {e}") from None


PAIRS = [
    ("PearsonCorrelation", lambda p: tavelo.PearsonCorrelation(p)),
    ("Beta", lambda p: tavelo.Beta(p)),
]


def pair_columns():
    y = [0.5 * x + e for x, e in zip(walk(2), walk(4, start=0.0))]
    out = {}
    for key, xs in SERIES.items():
        out[key + "/x"] = (xs, y)
        out[key + "/y"] = (y, xs)
    out["same"] = (SERIES["walk"], SERIES["walk"])
    return out


PAIR_COLUMNS = pair_columns()


@pytest.mark.parametrize("name,make", PAIRS, ids=[p[0] for p in PAIRS])
@pytest.mark.parametrize("period", (2, 3, 5, 20, 33))
def test_pairs(name, make, period):
    for key, (xs, ys) in PAIR_COLUMNS.items():
        try:
            check(lambda: make(period), [xs, ys])
        except AssertionError as e:
            raise AssertionError(f"{name}({period}) on {key}: {e}") from None


def bar_columns(seed, n=LENGTH):
    """High, low, close columns of valid bars around a walk: ties of highs and
    lows, flat bars (high == low == close), bars at zero of both signs."""
    rng = random.Random(seed)
    mid = walk(seed + 100, n)
    high, low, close = [], [], []
    for k, m in enumerate(mid):
        if 3000 <= k < 3040:
            h = l = c = 5.0  # a flat stretch: zero range
        elif 6000 <= k < 6010:
            h, l, c = 0.0, -0.0, -0.0
        else:
            u = rng.choice((0.0, 0.5, 1.0, rng.uniform(0.0, 2.0)))
            h, l = m + u, m - rng.uniform(0.0, 2.0)
            c = rng.choice((h, l, l + (h - l) * rng.random()))
            if k % 97 == 0 and high:
                h = max(high[-1], c)  # a tie with the bar before
        high.append(h)
        low.append(l)
        close.append(c)
    return high, low, close


BARS = bar_columns(21)
HL = [
    ("Stochastic", lambda p: tavelo.Stochastic(p, 3), "hlc", 2),
    ("WilliamsR", lambda p: tavelo.WilliamsR(p), "hlc", 1),
    ("Aroon", lambda p: tavelo.Aroon(p), "hl", 2),
    ("AroonOscillator", lambda p: tavelo.AroonOscillator(p), "hl", 1),
    ("MIDPRICE", lambda p: tavelo.MIDPRICE(p), "hlc", 1),
    ("CCI", lambda p: tavelo.CCI(p), "hlc", 1),
]


@pytest.mark.parametrize("name,make,keys,width", HL, ids=[h[0] for h in HL])
@pytest.mark.parametrize("period", (1, 2, 5, 14, 33))
def test_bar_windows(name, make, keys, width, period):
    high, low, close = BARS
    cols = {"h": high, "l": low, "c": close}
    batch_cols = [cols[k] for k in keys]
    candles = [(c, h, l, c, 0.0, 0) for h, l, c in zip(high, low, close)]
    ref = make(period)
    want = [update_as_row(ref.update(b), width) for b in candles]
    obj = make(period)
    assert_rows_equal(as_rows(obj.batch(*batch_cols), width), want, f"{name}({period}) batch")
    tail = [update_as_row(ref.update(b), width) for b in candles[:40]]
    assert_rows_equal([update_as_row(obj.update(b), width) for b in candles[:40]], tail,
                      f"{name}({period}) update after batch")
    obj = make(period)
    got = []
    bounds = list(CUTS) + [len(close)]
    for a, b in zip(bounds, bounds[1:]):
        got += as_rows(obj.batch(*[c[a:b] for c in batch_cols]), width)
    assert_rows_equal(got, want, f"{name}({period}) batch in pieces")


SARS = [
    ("PSAR", lambda: tavelo.PSAR(0.02, 0.02, 0.2)),
    ("PSAR-fast", lambda: tavelo.PSAR(0.1, 0.05, 0.5)),
    ("SAREXT", lambda: tavelo.SAREXT()),
    ("SAREXT-forced", lambda: tavelo.SAREXT(-900.0, 0.01, 0.01, 0.03, 0.3, 0.04, 0.01, 0.1)),
    ("SAREXT-rising", lambda: tavelo.SAREXT(1100.0, 0.0, 0.02, 0.02, 0.2, 0.03, 0.03, 0.25)),
]


@pytest.mark.parametrize("name,make", SARS, ids=[s[0] for s in SARS])
def test_stop_and_reverse(name, make):
    """The trend loops of the stop-and-reverse batches (a branch-free extreme
    and acceleration) against the update step, across reversals and ties."""
    high, low, close = BARS
    candles = [(c, h, l, c, 0.0, 0) for h, l, c in zip(high, low, close)]
    ref = make()
    want = [update_as_row(ref.update(b), 1) for b in candles]
    obj = make()
    assert_rows_equal(as_rows(obj.batch(high, low, close), 1), want, f"{name} batch")
    tail = [update_as_row(ref.update(b), 1) for b in candles[:40]]
    assert_rows_equal([update_as_row(obj.update(b), 1) for b in candles[:40]], tail,
                      f"{name} update after batch")
    obj = make()
    got = []
    bounds = list(CUTS) + [len(close)]
    for a, b in zip(bounds, bounds[1:]):
        got += as_rows(obj.batch(high[a:b], low[a:b], close[a:b]), 1)
    assert_rows_equal(got, want, f"{name} batch in pieces")


def moving_bars(seed, n=LENGTH, prints=()):
    """High, low, volume columns whose every midpoint moves (no zero term),
    with the bars at `prints` scaled x1e6."""
    rng = random.Random(seed)
    high, low, volume = [], [], []
    for k, m in enumerate(walk(seed + 200, n)):
        s = 1e6 if k in prints else 1.0
        high.append((m + rng.uniform(0.1, 2.0)) * s)
        low.append((m - rng.uniform(0.1, 2.0)) * s)
        volume.append(rng.uniform(100.0, 1000.0))
    return high, low, volume


# Prints falling at different points of the stretches of a chunk of bars.
PRINTS = (700, 1500, 2048 + 3, 4100, 5555, 5556)


class HighLowVolume:
    """EaseOfMovement taking the columns' rows as candles in update."""

    def __init__(self, period):
        self.obj = tavelo.EaseOfMovement(period)

    def update(self, h, l, v):
        return self.obj.update((l, h, l, l, v, 0))

    def batch(self, *cols):
        return self.obj.batch(*cols)


# A window of 2 re-sums before the bars checked; longer ones keep the rounding.
_LAPPED = pytest.mark.xfail(strict=True, reason="EaseOfMovement re-sums its window once a lap,"
                            " not when the print that dwarfed it leaves")


@pytest.mark.parametrize("period", [2] + [pytest.param(p, marks=_LAPPED)
                                          for p in (5, 14, 33, 200, 300)])
def test_ease_of_movement_prints_leave(period):
    """EaseOfMovement over moving bars with x1e6 prints: batch is update in
    every cut, and once a print has left, the average is the window's (a fresh
    object's over the bars since) to 1e-9."""
    cols = moving_bars(8, prints=PRINTS)
    check(lambda: HighLowVolume(period), list(cols))
    got = tavelo.EaseOfMovement(period).batch(*cols)
    for at in (700, 1500, 2048 + 3, 4100):
        # The print moves the midpoints into and out of it: a fresh object
        # from the bar after next holds none of its terms.
        a = at + 2
        fresh = tavelo.EaseOfMovement(period).batch(*[c[a:a + period + 11] for c in cols])
        for k in range(a + period, a + period + 11):
            want = fresh[k - a]
            assert abs(got[k] - want) <= 1e-9 * max(1.0, abs(want)), (at, k, got[k], want)
