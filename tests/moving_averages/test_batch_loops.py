"""The averages' own batch loops against their update steps, bit for bit: the
inputs reach the loops' special cases (chunk edges, ring wraps, re-summation
points, warm-up edges, NaN/inf and zero runs, ties of signed zeros, values near
the float range), and a batch split anywhere, or following updates, continues
exactly where the updates would."""
import random

import pytest

import tavelo
from harness import as_rows, assert_rows_equal, check_batch_equals_update, hard_series, \
    update_as_row
from level_rows import PRELUDE, run_at_level

NAN, INF = float("nan"), float("inf")

# Cut points: around the bar checks' chunk (256) and the first windows.
CUTS = (1, 2, 13, 29, 255, 256, 257, 600)


def check_loop(make, update_args, batch_args, width=1, cuts=CUTS):
    """batch == update, split at each cut (two batches, and updates then a batch)."""
    n = len(update_args)
    cuts = [c for c in cuts if c < n]
    want = check_batch_equals_update(make, update_args, batch_args, width=width,
                                     splits=[(c + 0.5) / n for c in cuts])
    for c in cuts:
        obj = make()
        head = [update_as_row(obj.update(*a), width) for a in update_args[:c]]
        tail = as_rows(obj.batch(*batch_args(c, n)), width)
        assert_rows_equal(head + tail, want, f"updates then batch at {c}")


def signed_zero_series(lap):
    """Windows full of zeros of both signs in every order, with ties to break."""
    out = []
    for pattern in ([0.0, -0.0], [-0.0, 0.0], [-0.0, -0.0, 0.0], [0.0, 0.0, -0.0]):
        out += pattern * lap
    out += [1.0, -0.0, 1.0, 0.0, -1.0, -1.0, 0.0] * lap
    return out


def price_column(lap, seed):
    """hard_series plus signed-zero ties and values near the float range."""
    rng = random.Random(seed)
    xs = hard_series(seed, lap) + signed_zero_series(lap)
    xs += [1.7e308, 1.6e308, -1.7e308, 1.7e308] * lap
    xs += [rng.choice((-1.0, 0.0, -0.0, 2.0)) for _ in range(8 * lap)]
    return xs


def bar_columns(lap, seed):
    """Valid (high, low) pairs with the same hard cases on each side."""
    rng = random.Random(seed)
    highs, lows = [], []
    for x in price_column(lap, seed):
        if x != x or x in (INF, -INF):
            x = rng.choice((0.0, -0.0, 3.0))
        spread = rng.choice((0.0, 0.0, 0.5, 2.0))
        h = x + spread if abs(x) < 1e300 else x
        highs.append(h)
        lows.append(x if rng.random() < 0.7 else rng.choice((x, -0.0 if x == 0 else x)))
    return highs, lows


@pytest.mark.parametrize("n", [1, 2, 3, 14, 30, 64, 65])
def test_midpoint(n):
    xs = price_column(max(n, 3), 3 + n)
    check_loop(lambda: tavelo.MIDPOINT(n), [(x,) for x in xs], lambda a, b: (xs[a:b],))


@pytest.mark.parametrize("n", [1, 2, 14, 30, 64])
def test_midprice(n):
    h, l = bar_columns(max(n, 3), 5 + n)
    bars = [(lo, hi, lo, lo, 0.0, 0) for hi, lo in zip(h, l)]
    check_loop(lambda: tavelo.MIDPRICE(n), [(b,) for b in bars],
               lambda a, b: (h[a:b], l[a:b], l[a:b]))


@pytest.mark.parametrize("n", [1, 2, 14, 30, 64])
def test_donchian(n):
    h, l = bar_columns(max(n, 3), 7 + n)
    bars = [(lo, hi, lo, lo, 0.0, 0) for hi, lo in zip(h, l)]
    check_loop(lambda: tavelo.Donchian(n), [(b,) for b in bars],
               lambda a, b: (h[a:b], l[a:b]), width=3)


@pytest.mark.parametrize("cls,columns,width", [
    (tavelo.MIDPRICE, lambda h, l: (h, l, l), 1),
    (tavelo.Donchian, lambda h, l: (h, l), 3),
])
@pytest.mark.parametrize("bad", [3, 255, 256, 300])
def test_bad_bar_keeps_the_bars_before(cls, columns, width, bad):
    """A bad bar ends the batch; the object holds exactly the bars before it."""
    h, l = bar_columns(14, 1)
    h, l = h[:400], l[:400]
    bars = [(lo, hi, lo, lo, 0.0, 0) for hi, lo in zip(h, l)]
    hb = list(h)
    hb[bad] = l[bad] - 1.0
    obj, ref = cls(5), cls(5)
    with pytest.raises(ValueError, match="invalid candle"):
        obj.batch(*columns(hb, l))
    for b in bars[:bad]:
        ref.update(b)
    got = [update_as_row(obj.update(b), width) for b in bars[bad + 1:]]
    want = [update_as_row(ref.update(b), width) for b in bars[bad + 1:]]
    assert_rows_equal(got, want, "after the bad bar")


def scan_extremes(window):
    """The oldest of the highest and the oldest of the lowest values (a zero
    keeps the sign of the first zero that reached the extreme)."""
    hi = lo = window[0]
    for v in window[1:]:
        if v > hi:
            hi = v
        if v < lo:
            lo = v
    return hi, lo


def midpoint_of(hi, lo):
    if abs(hi) <= 8.988465674311579e307 and abs(lo) <= 8.988465674311579e307:
        return (hi + lo) * 0.5
    return hi * 0.5 + lo * 0.5


@pytest.mark.parametrize("n", [2, 3, 5])
def test_signed_zero_ties_go_to_the_oldest(n):
    xs = signed_zero_series(4) + [1.7e308, -1.7e308, 0.0] * 3
    got = as_rows(tavelo.MIDPOINT(n).batch(xs), 1)
    want = [NAN] * (n - 1) + [midpoint_of(*scan_extremes(xs[i - n + 1:i + 1]))
                              for i in range(n - 1, len(xs))]
    assert_rows_equal(got, want, "MIDPOINT")
    lows = [-0.0 if x == 0 else x for x in xs[::-1]]
    highs = [max(a, b) if a != b else a for a, b in zip(xs, lows)]
    rows = as_rows(tavelo.Donchian(n).batch(highs, lows), 3)
    for i in range(n - 1, len(xs)):
        up = scan_extremes(highs[i - n + 1:i + 1])[0]
        down = scan_extremes(lows[i - n + 1:i + 1])[1]
        assert_rows_equal([rows[i]], [(up, midpoint_of(up, down), down)], f"Donchian {i}")
    mid = as_rows(tavelo.MIDPRICE(n).batch(highs, lows, lows), 1)
    assert_rows_equal(mid[n - 1:], [r[1] for r in rows[n - 1:]], "MIDPRICE")


def close_volume_columns(lap, seed):
    """Valid close/volume bars: a walk, zero-volume runs longer and shorter
    than the window, zero and signed-zero prices, flat runs, and terms beyond
    the overflow guard (price x volume overflowing, entering and leaving)."""
    rng = random.Random(seed)
    closes, volumes = [], []

    def add(c, v):
        closes.append(c)
        volumes.append(v)

    x = 50.0
    for _ in range(3 * lap + 7):
        x += rng.gauss(0.0, 1.0)
        add(x, rng.uniform(0.0, 100.0))
    for _ in range(lap + 2):
        add(rng.gauss(5.0, 1.0), 0.0)
    for _ in range(lap - 1):
        add(rng.choice((0.0, -0.0, 3.0)), rng.choice((0.0, 0.0, 1.0)))
    for _ in range(2 * lap):
        add(7.25, 4.0)
    for c, v in ((1e200, 1e200), (2.0, 1.0), (1e301, 1.0), (3.0, 1e301), (-1.7e308, 2.0)):
        add(c, v)
        for _ in range(rng.randrange(lap + 2)):
            add(rng.gauss(1.0, 1.0), rng.uniform(0.0, 5.0))
    for _ in range(8 * lap + 300):
        x += rng.gauss(0.0, 1.0)
        add(x, rng.choice((0.0, rng.uniform(0.0, 1e6))))
    return closes, volumes


@pytest.mark.parametrize("n", [1, 2, 3, 14, 30])
def test_vwma(n):
    c, v = close_volume_columns(max(n, 3), 9 + n)
    bars = [(x, x, x, x, vol, 0) for x, vol in zip(c, v)]
    check_loop(lambda: tavelo.VWMA(n), [(b,) for b in bars], lambda a, b: (c[a:b], v[a:b]))


@pytest.mark.parametrize("cls", ["TRIMA", "SMMA"])
@pytest.mark.parametrize("n", [1, 2, 3, 4, 14, 30])
def test_price_averages(cls, n):
    xs = price_column(max(n, 3), 13 + n)
    make = lambda: getattr(tavelo, cls)(n)
    check_loop(make, [(x,) for x in xs], lambda a, b: (xs[a:b],))
    # a long walk with a re-summation lap and more after the cuts
    walk = [x for x in hard_series(n, 40) if x == x and abs(x) != INF][:80] * 12
    check_loop(make, [(x,) for x in walk], lambda a, b: (walk[a:b],))


@pytest.mark.parametrize("make", [
    lambda: tavelo.T3(1, 0.7), lambda: tavelo.T3(2, 0.0), lambda: tavelo.T3(5, 0.7),
    lambda: tavelo.T3(9, 1.0), lambda: tavelo.ZLEMA(1), lambda: tavelo.ZLEMA(2),
    lambda: tavelo.ZLEMA(3), lambda: tavelo.ZLEMA(14), lambda: tavelo.ZLEMA(30),
    lambda: tavelo.DEMA(1), lambda: tavelo.DEMA(7), lambda: tavelo.TEMA(1), lambda: tavelo.TEMA(7),
])
def test_chained_exponential_averages(make):
    xs = price_column(14, 17)
    check_loop(make, [(x,) for x in xs], lambda a, b: (xs[a:b],))
    # stages that overflow: a finite input whose average is not finite
    big = [1.7e308, 1.7e308, -1.7e308, 1.7e308] * 20 + [1.0, NAN, 2.0, INF, 3.0] * 10
    check_loop(make, [(x,) for x in big], lambda a, b: (big[a:b],), cuts=(1, 7, 40, 81))


@pytest.mark.parametrize("args", [(1, 0.85, 6.0), (2, 0.0, 1.0), (9, 0.85, 6.0), (10, 1.0, 3.0),
                                  (17, 0.5, 6.0)])
def test_alma(args):
    """Windows inside runs of finite inputs (eight at a time and the rest),
    runs shorter than the window, NaN/inf gaps, zeros of both signs."""
    xs = price_column(14, 19)
    xs += [(-1.0) ** i * 0.0 for i in range(30)] + [1.0, NAN, 2.0] * 9 + hard_series(3, 7)
    make = lambda: tavelo.ALMA(*args)
    check_loop(make, [(x,) for x in xs], lambda a, b: (xs[a:b],))


@pytest.mark.parametrize("args", [(1, 2, 30), (3, 2, 30), (10, 2, 30), (21, 5, 9)])
def test_kama(args):
    """Groups of eight finite inputs and shorter ones (NaN/inf inside a group),
    flat runs (no path), and enough inputs to wrap the batch's buffer."""
    xs = price_column(14, 23)
    rng = random.Random(5)
    walk, x = [], 10.0
    for i in range(9000):
        x += rng.gauss(0.0, 1.0)
        walk.append(x if i % 97 else NAN)
    xs += walk
    make = lambda: tavelo.KAMA(*args)
    check_loop(make, [(x,) for x in xs], lambda a, b: (xs[a:b],),
               cuts=(1, 29, 255, 600, 4200, 8000))


@pytest.mark.parametrize("args", [(1, 1), (2, 3), (12, 9), (5, 30)])
def test_vidya(args):
    """The momentum window's sums through zero runs, flat runs, a move that
    dwarfs the rest (the sums rebuilt), overflowing moves and NaN/inf gaps."""
    xs = price_column(14, 29)
    xs += [1.0] * 40 + [1e15, 1.0, 1.0 + 1e-9, 1.0] * 12 + [3.0, 3.0, 2.0] * 20
    make = lambda: tavelo.VIDYA(*args)
    check_loop(make, [(x,) for x in xs], lambda a, b: (xs[a:b],))


@pytest.mark.parametrize("n", [1, 2, 3, 4, 9, 20, 30])
def test_hma(n):
    """Three stages through chunk edges, overflowing combinations and gaps."""
    xs = price_column(14, 31) + [float(i % 7) for i in range(1100)]
    make = lambda: tavelo.HMA(n)
    check_loop(make, [(x,) for x in xs], lambda a, b: (xs[a:b],),
               cuts=(1, 29, 255, 511, 512, 513, 1000))


@pytest.mark.parametrize("n", [1, 2, 14])
def test_mcginley(n):
    """Steps past zero, overflowing steps, a seed that overflows, signs and gaps."""
    xs = price_column(14, 37) + [100.0, 1e-300, 100.0, -5.0, 1e300, 1e-300, 7.0] * 6
    make = lambda: tavelo.McGinleyDynamic(n)
    check_loop(make, [(x,) for x in xs], lambda a, b: (xs[a:b],))
    big = [1.7e308] * 3 + [5.0, 1.0, 2.0] * 10
    check_loop(make, [(x,) for x in big], lambda a, b: (big[a:b],), cuts=(1, 2, 3, 7))


# HMA and TRIMA run their averages' batches over chunks of 16384 inputs.
CHUNK = 16384


def stage_starts(cls, n):
    """(offset, window) of each inner average: with every input finite, it
    re-sums at offset + k * 16 * window (its side-by-side stretches start
    there)."""
    if cls == "HMA":
        h, r = max(n // 2, 1), max(round(n ** 0.5), 1)
        return [(h, h), (n, n), (n - 1 + r, r)]
    p1, p2 = n - n // 2, n // 2 + 1
    return [(0, p1), (p1 - 1, p2)]


def chunk_edge_column(cls, n, kind, seed):
    """Two chunks and a part of a walk. `kind` values (NaN/inf, zero runs of
    both signs, values whose sums or combination overflow, values at the
    bounded loops' limits) sit at the chunk edges and their neighbours, at the
    inner averages' re-sum points next to each edge and beside them, and at a
    few random places."""
    rng = random.Random(seed)
    length = 2 * CHUNK + 48 * n + 700
    xs, x = [], 1000.0
    for _ in range(length):
        x += rng.gauss(0.0, 1.0)
        xs.append(x)
    spots = set()
    for edge in (CHUNK, 2 * CHUNK):
        spots.update(edge + d for d in (-2, -1, 0, 1))
        for offset, w in stage_starts(cls, n):
            lap = 16 * w
            k = max((edge - offset) // lap, 1)
            for p in (offset + (k - 1) * lap, offset + k * lap, offset + (k + 1) * lap):
                spots.update((p - 1, p, p + w - 1, p + w))
    spots.update(rng.randrange(length - 8 * n - 10) for _ in range(6))
    spots = sorted(s for s in spots if 0 <= s < length - 2 * n - 4)
    if kind == "gaps":
        for i, p in enumerate(spots):
            xs[p] = (NAN, INF, -INF)[i % 3]
    elif kind == "zeros":
        for i, p in enumerate(spots):
            run = (1, n, 2 * n + 3)[i % 3]
            for j in range(p, p + run):
                xs[j] = (0.0, -0.0)[(i + j) % 2] if i % 4 else 0.0
    elif kind == "huge":
        for i, p in enumerate(spots):
            xs[p] = (1.7e308, -1.7e308, 1e300, -1e281)[i % 4]
            if i % 2:
                xs[p + 1] = 1.7e308
    return xs


def check_long_batch(make, xs, cuts, tail):
    """batch == update over the whole column, split at each cut, after updates
    up to a cut; and the updates of `tail` after each batch continue the
    series (state after batch)."""
    ref = make()
    want = [update_as_row(ref.update(x), 1) for x in xs]
    want_tail = [update_as_row(ref.update(x), 1) for x in tail]

    def same_after(obj, got, context):
        assert_rows_equal(got, want, context)
        after = [update_as_row(obj.update(x), 1) for x in tail]
        assert_rows_equal(after, want_tail, context + ", updates after")

    obj = make()
    same_after(obj, as_rows(obj.batch(xs), 1), "whole batch")
    for c in cuts:
        obj = make()
        got = as_rows(obj.batch(xs[:c]), 1) + as_rows(obj.batch(xs[c:]), 1)
        same_after(obj, got, f"batch split at {c}")
    for c in cuts[:2]:
        obj = make()
        got = [update_as_row(obj.update(x), 1) for x in xs[:c]] + as_rows(obj.batch(xs[c:]), 1)
        same_after(obj, got, f"updates then batch at {c}")


@pytest.mark.parametrize("kind", ["walk", "gaps", "zeros", "huge"])
@pytest.mark.parametrize("cls,n", [("HMA", 1), ("HMA", 2), ("HMA", 4), ("HMA", 9), ("HMA", 20),
                                   ("HMA", 64), ("TRIMA", 1), ("TRIMA", 2), ("TRIMA", 8),
                                   ("TRIMA", 20), ("TRIMA", 32), ("TRIMA", 65)])
def test_chunk_edges(cls, n, kind):
    """Across the chunk edges, with the inner averages' stretches between
    re-sums cut there, starting there, and broken by the kind's values at
    their first and last steps."""
    xs = chunk_edge_column(cls, n, kind, seed=n * 7 + len(kind))
    tail = hard_series(n, max(n, 3))[:40 * n + 60]
    cuts = [CHUNK + 1, 3 * n + 1, CHUNK - 1, CHUNK, 2 * CHUNK - 1]
    check_long_batch(lambda: getattr(tavelo, cls)(n), xs, cuts, tail)


LEVEL_SCRIPT = PRELUDE + r"""
CHUNK = 16384
for cls in ("HMA", "TRIMA"):
    for n in (2, 9, 20, 32):
        for kind in ("walk", "gaps", "zeros", "huge"):
            rng = np.random.default_rng(n * 13 + len(kind))
            x = rng.normal(size=2 * CHUNK + 40 * n + 300).cumsum() + 1000.0
            for edge in (CHUNK, 2 * CHUNK):
                for at in range(edge - 3 * n - 2, edge + 3 * n + 2, max(n // 2, 1) + 1):
                    if kind == "gaps":
                        x[at] = (math.nan, math.inf, -math.inf)[at % 3]
                    elif kind == "zeros":
                        x[at:at + (1, n, 2 * n + 3)[at % 3]] = (0.0, -0.0)[at % 2]
                    elif kind == "huge":
                        x[at] = (1.7e308, -1.7e308, 1e300)[at % 3]
            make = getattr(tavelo, cls)
            ref = make(n)
            want = [ref.update(float(v)) for v in x]
            obj = make(n)
            got = []
            for a, b in ((0, CHUNK - 1), (CHUNK - 1, 2 * CHUNK + 1), (2 * CHUNK + 1, len(x))):
                got += rows(obj.batch(x[a:b]), 1)
            tail = [101.5, math.nan, 99.25, 0.0, -0.0] + [float(v) for v in x[:40 * n]]
            want += [ref.update(v) for v in tail]
            got += [obj.update(v) for v in tail]
            whole = rows(make(n).batch(x), 1)
            same = [bits(v) for v in got] == [bits(v) for v in want]
            same_whole = [bits(v) for v in whole] == [bits(v) for v in want[:len(x)]]
            digest = hashlib.sha256(b"".join(bits(v) for v in want)).hexdigest()[:16]
            print(cls, n, kind, digest, "same" if same and same_whole else "DIFFERS")
"""


@pytest.fixture(scope="module")
def level_runs():
    return {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)}


def test_chunk_edges_at_every_level(level_runs):
    """The chunked batches (whose steady loops pick their body by processor
    level) equal update at levels 0 and 1, with the same bits."""
    for level in (0, 1):
        assert len(level_runs[level]) == 32
        assert [line for line in level_runs[level] if line.endswith("DIFFERS")] == []
    assert level_runs[1] == level_runs[0]


# ZLEMA's seeded batch runs blocks of 2048 rows, counted from its first value.
ZLEMA_BLOCK = 2048


def zlema_column(n, kind, seed):
    """A walk three blocks past ZLEMA(n)'s first value; `kind` values (NaN/inf,
    zero runs of both signs, inputs whose de-lagged value overflows) sit on
    and around the block edges, where the first rows of a block take their
    lagged input from the ring, and at a few random places."""
    lag = (n - 1) // 2
    first = n + lag - 1
    rng = random.Random(seed)
    length = first + 3 * ZLEMA_BLOCK + 4 * lag + 300
    xs, x = [], 1000.0
    for _ in range(length):
        x += rng.gauss(0.0, 1.0)
        xs.append(x)
    spots = set()
    for k in (1, 2, 3):
        edge = first + k * ZLEMA_BLOCK
        spots.update(edge + d for d in (-2, -1, 0, 1, lag - 1, lag, lag + 1))
    spots.update(rng.randrange(first, length - 8) for _ in range(6))
    spots = sorted(s for s in spots if 0 <= s < length - 4)
    if kind == "gaps":
        for i, p in enumerate(spots):
            xs[p] = (NAN, INF, -INF)[i % 3]
    elif kind == "zeros":
        for i, p in enumerate(spots):
            for j in range(p, min(p + (1, n, 2 * n + 3)[i % 3], length)):
                xs[j] = (0.0, -0.0)[(i + j) % 2]
    elif kind == "huge":
        for i, p in enumerate(spots):
            xs[p] = (1.7e308, -1.7e308, 1e300)[i % 3]
            if i % 2:
                xs[p + 1] = -1.7e308
    return xs


@pytest.mark.parametrize("kind", ["walk", "gaps", "zeros", "huge"])
@pytest.mark.parametrize("n", [1, 2, 3, 14, 30, 4099, 2 * ZLEMA_BLOCK + 7])
def test_zlema_blocks(n, kind):
    """Across the seeded batch's block edges, with lags shorter and longer than
    a block; a bad input or an overflowing de-lagged value in a block sends it
    to the row loop, and the ring it leaves carries on exactly."""
    xs = zlema_column(n, kind, seed=n * 5 + len(kind))
    lag = (n - 1) // 2
    first = n + lag - 1
    tail = hard_series(n, 3)[:60] + xs[:2 * lag + 40]
    cuts = [first + 1, first + ZLEMA_BLOCK - 1, first + ZLEMA_BLOCK + lag + 1,
            first + 2 * ZLEMA_BLOCK + 3]
    check_long_batch(lambda: tavelo.ZLEMA(n), xs, cuts, tail)


ZLEMA_LEVEL_SCRIPT = PRELUDE + r"""
BLOCK = 2048
for n in (2, 3, 14, 30, 4099):
    lag = (n - 1) // 2
    first = n + lag - 1
    for kind in ("walk", "gaps", "huge"):
        rng = np.random.default_rng(n * 11 + len(kind))
        x = rng.normal(size=first + 3 * BLOCK + 300).cumsum() + 1000.0
        for edge in (first + BLOCK, first + 2 * BLOCK):
            for at in (edge - 1, edge, edge + lag, edge + lag + 1, edge + 37):
                if kind == "gaps":
                    x[at] = (math.nan, math.inf, -math.inf)[at % 3]
                elif kind == "huge":
                    x[at] = (1.7e308, -1.7e308)[at % 2]
        ref = tavelo.ZLEMA(n)
        want = [ref.update(float(v)) for v in x]
        obj = tavelo.ZLEMA(n)
        got = []
        for a, b in ((0, first + 5), (first + 5, first + BLOCK + 9), (first + BLOCK + 9, len(x))):
            got += rows(obj.batch(x[a:b]), 1)
        tail = [101.5, math.nan, 99.25, 0.0, -0.0] + [float(v) for v in x[:2 * lag + 20]]
        want += [ref.update(v) for v in tail]
        got += [obj.update(v) for v in tail]
        whole = rows(tavelo.ZLEMA(n).batch(x), 1)
        same = [bits(v) for v in got] == [bits(v) for v in want]
        same_whole = [bits(v) for v in whole] == [bits(v) for v in want[:len(x)]]
        digest = hashlib.sha256(b"".join(bits(v) for v in want)).hexdigest()[:16]
        print(n, kind, digest, "same" if same and same_whole else "DIFFERS")
"""


def test_zlema_blocks_at_every_level():
    """ZLEMA's block loop (its body picked by processor level) equals update at
    levels 0 and 1, with the same bits."""
    runs = {level: run_at_level(ZLEMA_LEVEL_SCRIPT, level) for level in (0, 1)}
    for level in (0, 1):
        assert len(runs[level]) == 15
        assert [line for line in runs[level] if line.endswith("DIFFERS")] == []
    assert runs[1] == runs[0]
