"""The high/low window classes' column batches (MIDPOINT, MIDPRICE, WilliamsR,
Stochastic, Aroon, AroonOscillator, Donchian, ChoppinessIndex) against their
update loops, bit for bit. The batches answer whole blocks of windows at a time (a
window being the better of two shorter ones), so the columns are full of ties
(equal values, zeros of both signs, in every order) where the tie rule picks
the bar, and the periods sit on and beside the block lengths' powers of two;
batches are cut at and beside the block edges, follow updates, and leave the
object where the updates leave it. Aroon's extremes are also checked against a
plain scan for the newest of equal values."""
import os
import random
import subprocess
import sys

import pytest

import tavelo
from children import python_env
from harness import as_rows, assert_rows_equal, check_batch_equals_update, update_as_row

NAN, INF = float("nan"), float("inf")
PREFIX = "invalid candle: "

# Windows answered per block and the runs gathered before a batch enters
# (the batches with a map, MIDPOINT, MIDPRICE and WilliamsR, gather fewer).
CHUNK, SPAN, MAPPED_SPAN = 512, 4096, 1024


def tie_column(length, seed):
    """Prices with many ties: a walk, runs of a few small values (zeros of both
    signs included), equal runs and values near the float range."""
    rng = random.Random(seed)
    out, x = [], 50.0
    while len(out) < length:
        kind = rng.randrange(5)
        run = rng.randrange(1, 40)
        if kind == 0:
            for _ in range(run):
                x += rng.gauss(0.0, 1.0)
                out.append(x)
        elif kind == 1:
            out += [rng.choice((-1.0, -0.0, 0.0, 1.0, 2.0)) for _ in range(run)]
        elif kind == 2:
            out += [rng.choice((0.0, -0.0)) for _ in range(run)]
        elif kind == 3:
            out += [rng.choice((3.0, 4.0))] * run
        else:
            out += [rng.choice((1.7e308, -1.7e308, 1e308, 0.0)) for _ in range(run)]
    return out[:length]


def tie_bars(length, seed):
    """Valid (high, low, close) columns over tie_column: a zero may carry
    either sign on either side (-0.0 <= 0.0 holds both ways)."""
    rng = random.Random(seed + 1)
    highs, lows, closes = [], [], []
    for x in tie_column(length, seed):
        if x == 0.0:
            h, l = rng.choice((0.0, -0.0)), rng.choice((0.0, -0.0))
            if rng.random() < 0.3:
                h = 1.0
        else:
            h = x + rng.choice((0.0, 0.0, 0.5)) if abs(x) < 1e300 else x
            l = x
        highs.append(h)
        lows.append(l)
        closes.append(rng.choice((h, l)))
    return highs, lows, closes


# (name, factory, columns the batch takes, width, window of period n)
CLASSES = [
    ("MIDPOINT", lambda n: tavelo.MIDPOINT(n), "x", 1, lambda n: n),
    ("MIDPRICE", lambda n: tavelo.MIDPRICE(n), "hlc", 1, lambda n: n),
    ("WilliamsR", lambda n: tavelo.WilliamsR(n), "hlc", 1, lambda n: n),
    # %D over one, three and many %K values: its average runs across the
    # blocks of %K and across the batch's cuts.
    ("Stochastic", lambda n: tavelo.Stochastic(n, 3), "hlc", 2, lambda n: n),
    ("Stochastic d=1", lambda n: tavelo.Stochastic(n, 1), "hlc", 2, lambda n: n),
    ("Stochastic d=40", lambda n: tavelo.Stochastic(n, 40), "hlc", 2, lambda n: n),
    ("Aroon", lambda n: tavelo.Aroon(n), "hl", 2, lambda n: n + 1),
    ("AroonOscillator", lambda n: tavelo.AroonOscillator(n), "hl", 1, lambda n: n + 1),
    ("Donchian", lambda n: tavelo.Donchian(n), "hl", 3, lambda n: n),
    ("ChoppinessIndex", lambda n: tavelo.ChoppinessIndex(n), "hlc", 1, lambda n: n),
]

# Windows on and beside the powers of two, and beside the longest window the
# blocks answer (128; longer ones take the running scan).
WINDOWS = [1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 65, 127, 128, 129, 130, 200]


def args_of(kind, cols):
    """update argument tuples and batch(a, b) for the class's columns."""
    if kind == "x":
        xs = cols[0]
        return [(x,) for x in xs], lambda a, b: (xs[a:b],)
    h, l, c = cols
    if kind == "hl":
        bars = [(lo, hi, lo, lo, 0.0, 0) for hi, lo in zip(h, l)]
        return [(b,) for b in bars], lambda a, b: (h[a:b], l[a:b])
    bars = [(cl, hi, lo, cl, 0.0, 0) for hi, lo, cl in zip(h, l, c)]
    return [(b,) for b in bars], lambda a, b: (h[a:b], l[a:b], c[a:b])


def columns_for(kind, length, seed):
    if kind == "x":
        xs = tie_column(length, seed)
        # Non-finite values are skipped by the window: put some at block edges.
        for at in (CHUNK - 1, CHUNK + 40, 2 * CHUNK + 3):
            if at < length:
                xs[at] = (NAN, INF, -INF)[at % 3]
        return (xs,)
    return tie_bars(length, seed)


def cuts_for(w, length):
    """Cut points at the block edges of a batch starting at 0 (the first full
    window is bar w - 1) and at the span where runs are gathered."""
    edges = {1, w - 1, w, w + 1}
    for e in (CHUNK, 2 * CHUNK, MAPPED_SPAN, SPAN):
        edges |= {e - 1, e, e + 1, e + w - 2, e + w - 1, e + w}
    return sorted(c for c in edges if 0 < c < length)


def check_class(name, make, kind, width, w, length, seed):
    update_args, batch_args = args_of(kind, columns_for(kind, length, seed))
    cuts = cuts_for(w, length)
    want = check_batch_equals_update(make, update_args, batch_args, width=width,
                                     splits=[(c + 0.5) / length for c in cuts[::3]])
    for c in cuts:
        obj = make()
        head = [update_as_row(obj.update(*a), width) for a in update_args[:c]]
        tail = as_rows(obj.batch(*batch_args(c, length)), width)
        assert_rows_equal(head + tail, want, f"{name}: updates then batch at {c}")
        # The state after a batch: updates continue as after the updates.
        obj = make()
        got = as_rows(obj.batch(*batch_args(0, c)), width)
        got += [update_as_row(obj.update(*a), width) for a in update_args[c:c + 2 * w + 3]]
        assert_rows_equal(got, want[:len(got)], f"{name}: batch to {c}, then updates")


@pytest.mark.parametrize("name,make,kind,width,window", CLASSES, ids=[c[0] for c in CLASSES])
@pytest.mark.parametrize("w", WINDOWS)
def test_batch_equals_update_on_ties(name, make, kind, width, window, w):
    n = w - 1 if window(1) == 2 else w  # the period whose window is w bars
    if n < (2 if name == "ChoppinessIndex" else 1):
        pytest.skip("no period has this window")
    length = SPAN + 2 * w + 40 if w in (8, 15, 16, 128, 129) else 2 * CHUNK + w + 20
    check_class(name, lambda: make(n), kind, width, w, length, seed=w)


def zero_column(length, seed):
    """Zeros of both signs among a few small values: every window is full of ties."""
    rng = random.Random(seed)
    return [rng.choice((0.0, -0.0, 0.0, -0.0, 1.0, -1.0)) for _ in range(length)]


@pytest.mark.parametrize("name,make,kind,width,window", CLASSES, ids=[c[0] for c in CLASSES])
@pytest.mark.parametrize("w", [2, 3, 4, 5, 6, 7, 8, 9])
def test_tiny_batches_on_signed_zeros(name, make, kind, width, window, w):
    """Batches whose windows inside the batch are one to four (chunks shorter
    than a vector) continue the updates exactly, whichever zero each window's
    tie rule picks."""
    n = w - 1 if window(1) == 2 else w
    if n < (2 if name == "ChoppinessIndex" else 1):
        pytest.skip("no period has this window")
    xs = zero_column(300, seed=w)
    if kind == "x":
        cols = (xs,)
    else:
        rng = random.Random(w)
        lows = [x if x != 0.0 else rng.choice((0.0, -0.0)) for x in xs]
        highs = [x if x != 0.0 else rng.choice((0.0, -0.0)) for x in xs]
        cols = (highs, lows, [rng.choice((hi, lo)) for hi, lo in zip(highs, lows)])
    update_args, batch_args = args_of(kind, cols)
    ref = make(n)
    want = [update_as_row(ref.update(*a), width) for a in update_args]
    obj = make(n)
    got, at, k = [], 0, 0
    while at < len(update_args):
        step = w - 1 + (1, 2, 3, 1, 4, 2, 7)[k % 7]
        got += as_rows(obj.batch(*batch_args(at, min(at + step, len(update_args)))), width)
        at += step
        k += 1
    assert_rows_equal(got, want, f"{name}: tiny batches")


def newest_extreme_offsets(h, l, n):
    """Offsets from the window's oldest bar of the newest highest high and the
    newest lowest low of each window of n + 1 bars (a plain scan)."""
    out = []
    for i in range(n, len(h)):
        wh, wl = h[i - n:i + 1], l[i - n:i + 1]
        hi = max(range(n + 1), key=lambda k: (wh[k], k))
        lo = min(range(n + 1), key=lambda k: (wl[k], -k))
        out.append((hi, lo))
    return out


@pytest.mark.parametrize("n", [1, 2, 7, 14, 63, 127, 128])
def test_aroon_ties_go_to_the_newest(n):
    """Equal highs (lows), -0.0 and 0.0 among them, answer the newest bar."""
    h, l, _ = tie_bars(2 * CHUNK + n + 50, seed=100 + n)
    got = as_rows(tavelo.Aroon(n).batch(h, l), 2)
    want = [(NAN, NAN)] * n + [((hi * 100.0) / n, (lo * 100.0) / n)
                               for hi, lo in newest_extreme_offsets(h, l, n)]
    assert_rows_equal(got, want, "Aroon")
    osc = as_rows(tavelo.AroonOscillator(n).batch(h, l), 1)
    assert_rows_equal(osc, [NAN] * n + [u - d for u, d in want[n:]], "AroonOscillator")


@pytest.mark.parametrize("name", ["MIDPRICE", "WilliamsR", "Stochastic", "Aroon",
                                  "AroonOscillator", "Donchian", "ChoppinessIndex"])
@pytest.mark.parametrize("bad", [CHUNK - 1, CHUNK + 20, SPAN + 3])
@pytest.mark.parametrize("value", ["nan", "inf", "crossed"])
def test_bad_bar_keeps_the_bars_before(name, bad, value):
    """A bad bar ends the batch with the bars before it fed: the object then
    continues exactly as after their updates."""
    entry = next(c for c in CLASSES if c[0] == name)
    _, make, kind, width, _ = entry
    length = SPAN + 200
    h, l, c = tie_bars(length, seed=bad)
    hb = list(h)
    hb[bad] = {"nan": NAN, "inf": INF, "crossed": l[bad] - 1.0}[value]
    update_args, _ = args_of(kind, (h, l, c))
    _, bad_batch = args_of(kind, (hb, l, c))
    obj, ref = make(14), make(14)
    with pytest.raises(ValueError) as e:
        obj.batch(*bad_batch(0, length))
    assert str(e.value).startswith(PREFIX)
    for a in update_args[:bad]:
        ref.update(*a)
    got = [update_as_row(obj.update(*a), width) for a in update_args[bad + 1:bad + 60]]
    want = [update_as_row(ref.update(*a), width) for a in update_args[bad + 1:bad + 60]]
    assert_rows_equal(got, want, f"{name} after the bad bar")
    assert obj.is_ready() == ref.is_ready()


LEVEL_SCRIPT = """
import sys
sys.path.insert(0, {tests!r})
import tavelo
from test_extreme_windows import CLASSES, check_class
for name, make, kind, width, window in CLASSES:
    for n in (2, 3, 14, 15, 127):
        check_class(name, lambda: make(n), kind, width, window(n), 1200, seed=n)
print("ok")
"""


@pytest.mark.parametrize("level", ["0", "1"])
def test_every_processor_level(level):
    """The same bits at each processor level (each in its own interpreter)."""
    here = os.path.dirname(__file__)
    env = python_env(path=[os.path.dirname(here), here], TAVELO_CPU_LEVEL=level)
    r = subprocess.run([sys.executable, "-c", LEVEL_SCRIPT.format(tests=os.path.dirname(here))],
                       env=env, capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr[-3000:]
    assert r.stdout.strip() == "ok"
