"""VWMA's batch takes the bars whose close, volume and product are non-zero
and within 1e300 by the stretch road, a chunk at a time: a bar's three sums
move together in one quad of doubles, and the stretches between the window's
re-sums (every period pushes) run eight side by side, each from the re-sum
ending the one before it (at processor level 1 one 256-bit vector per quad,
at level 0 two halves); the stretches past the last group one at a time, the
bars past the last re-sum rolling from it. Any other bar, the bars before the
window is full and a window holding a huge term or a sum near overflow go
bar by bar through the checked runs, as before.

Each case places one kind of bar at one lane of one group of stretches (a
stretch's first, middle or last bar) or at a chunk's edge: zero volumes,
windows without volume, zero closes of both signs, products that underflow
to zero, huge closes and products (and their overflow), a volume that dwarfs
the window's sum and then leaves, bad bars. In every case, at both levels:
the batch equals the update loop bit for bit, whole, split at group and
chunk edges, after updates of every phase of the re-sum counter, and the
object continues as the updates do; a bad bar raises the update's error with
the bars before it fed."""
import math

import pytest

import tavelo
from level_rows import PRELUDE, run_at_level

SCRIPT = PRELUDE + r'''
import random

NAN, INF = math.nan, math.inf


def bars(n, seed):
    rng = random.Random(seed)
    out, x = [], 100.0
    for _ in range(n):
        x += rng.gauss(0.0, 1.0)
        out.append([x, rng.uniform(1.0, 1000.0)])
    return out


def group_start(p, group, lane):
    # A fresh window is full after bar p - 1 and re-sums there; the first
    # chunk's first re-sum is at bar 2 p - 1, its groups of eight stretches
    # from bar 2 p on.
    return 2 * p + (8 * group + lane) * p


def kinds(p):
    """(name, offset from a stretch's first bar, [close, volume] values)."""
    return [
        ("zero-volume-first", 0, [[None, 0.0]]),
        ("zero-volume-last", p - 1, [[None, -0.0]]),
        ("no-volume-window", 0, [[None, 0.0]] * p),
        ("no-volume-short", 1, [[None, 0.0]] * max(p - 1, 1)),
        ("zero-close", p // 2, [[0.0, None], [-0.0, None]]),
        ("underflow", p // 2, [[1e-200, 1e-200]]),
        ("subnormal-product", 0, [[1e-300, 1e-10]]),
        ("huge-close", p - 1, [[1e301, None]]),
        ("huge-product", p // 2, [[1e200, 1e101]]),
        ("at-bound", p // 2, [[1e298, 100.0], [-1e300, 1.0]]),
        ("overflow", 0, [[1e200, 1e200], [-1e200, 1e200]]),
        ("dwarfing", 1, [[None, 1e17], [None, 3.0], [None, 5.0]]),
        ("negative-closes", 0, [[-3.5, None]] * (p + 2)),
        ("ties", 0, [[7.0, 2.0]] * (p + 2)),
    ]


def place(bs, at, values):
    bs = [list(b) for b in bs]
    for k, (c, v) in enumerate(values):
        if 0 <= at + k < len(bs):
            if c is not None:
                bs[at + k][0] = c
            if v is not None:
                bs[at + k][1] = v
    return bs


def updates(obj, bs):
    return [obj.update((c, c, c, c, v, 0)) for c, v in bs]


def batch(obj, bs):
    return [None if is_missing(v) else v for v in obj.batch([b[0] for b in bs], [b[1] for b in bs])]


def same(a, b):
    return len(a) == len(b) and all(bits(u) == bits(v) for u, v in zip(a, b))


def check(name, p, bs, cuts):
    ref = tavelo.VWMA(p)
    want = updates(ref, bs)
    tail = bars(3 * p + 70, 5)
    want_next = updates(ref, tail)
    obj = tavelo.VWMA(p)
    ok = same(batch(obj, bs), want) and same(updates(obj, tail), want_next)
    for cut in cuts:
        if not 0 < cut < len(bs):
            continue
        obj = tavelo.VWMA(p)
        got = batch(obj, bs[:cut]) + batch(obj, bs[cut:])
        ok = ok and same(got, want) and same(updates(obj, tail), want_next)
    print(name, "same" if ok else "DIFFERS")


for p in (1, 2, 3, 7, 30, 64, 65):
    n = group_start(p, 2, 3) + 64 * p + 2100
    base = bars(n, p)
    for lane in (0, 5, 7):
        for kind, offset, values in kinds(p):
            group = (lane + len(kind)) % 2
            at = group_start(p, group, lane) + offset
            bs = place(base, at, values)
            s0 = group_start(p, group, 0)
            cuts = [s0 - 1, s0 + lane * p + 1, at + 1, n - p - 1]
            check("%d/%d/%s" % (p, lane, kind), p, bs, cuts)
    # Chunk edges: one kind at, before and after the first chunk's end.
    end = 2 * p + max(1, 2048 // (8 * p)) * 8 * p
    for at in (end - 1, end, end + 1):
        for kind, _, values in kinds(p)[:3] + kinds(p)[7:9]:
            check("%d/edge%+d/%s" % (p, at - end, kind), p, place(base, at, values),
                  [end - 1, end, end + 1])
    # Updates first (every phase of the re-sum counter), then a batch.
    ref = tavelo.VWMA(p)
    want = updates(ref, base)
    ok = True
    for warm in sorted({p + k for k in range(min(p, 9))} | {p + p // 2, 3 * p - 1, 300}):
        obj = tavelo.VWMA(p)
        got = updates(obj, base[:warm]) + batch(obj, base[warm:])
        ok = ok and same(got, want)
    print("%d/after-updates" % p, "same" if ok else "DIFFERS")

# Long periods: the road up to 1024, the checked runs above.
for p in (1024, 1025):
    base = bars(2 * p + 8 * p * 2 + 700, p)
    for kind, offset, values in kinds(p)[:1] + kinds(p)[7:8]:
        at = group_start(p, 1, 3) + offset
        check("%d/%s" % (p, kind), p, place(base, at, values), [p + 5, group_start(p, 1, 0)])
'''


@pytest.mark.parametrize("level", [0, 1])
def test_stretch_road_against_updates(level):
    lines = run_at_level(SCRIPT, level)
    assert len(lines) == 7 * (3 * 14 + 3 * 5 + 1) + 4, lines[:3]
    bad = [line for line in lines if not line.endswith(" same")]
    assert not bad, bad[:20]


def columns(bs):
    return [b[0] for b in bs], [b[1] for b in bs]


def walk_bars(n, seed):
    import random
    rng = random.Random(seed)
    out, x = [], 100.0
    for _ in range(n):
        x += rng.gauss(0.0, 1.0)
        out.append((x, rng.uniform(1.0, 1000.0)))
    return out


@pytest.mark.parametrize("period", [1, 4, 30])
def test_integer_bars_answer_the_exact_ratio(period):
    # Integer closes and volumes keep every sum exact, so each answer is the
    # correctly rounded ratio of the window's sums (the plain mean of the
    # closes where the window has no volume), whichever road took the bar.
    import random
    rng = random.Random(period)
    bs = [(float(rng.randint(-50, 400)), float(rng.randint(1, 9))) for _ in range(3000)]
    for start in (700, 1500, 2047):
        for i in range(start, start + period + 3):
            bs[i] = (bs[i][0], 0.0)
    got = tavelo.VWMA(period).batch(*columns(bs)).tolist()
    for i in range(period - 1, len(bs)):
        win = bs[i - period + 1:i + 1]
        vol = sum(v for _, v in win)
        want = sum(c * v for c, v in win) / vol if vol > 0 else sum(c for c, _ in win) / period
        assert got[i] == want, i
    assert all(math.isnan(v) for v in got[:period - 1])


def test_period_one_answers_each_bar():
    bs = walk_bars(500, 1)
    bs[100] = (3.25, 0.0)
    got = tavelo.VWMA(1).batch(*columns(bs)).tolist()
    assert got == [c if v == 0.0 else (c * v) / v for c, v in bs]


BAD = [
    ((math.nan, 5.0), "open, high, low, close must all be finite"),
    ((-math.inf, 5.0), "open, high, low, close must all be finite"),
    ((1.0, math.inf), "volume must be finite"),
    ((1.0, math.nan), "volume must be finite"),
    ((1.0, -1.0), "volume must be non-negative"),
]


@pytest.mark.parametrize("at", [0, 29, 30, 59, 60, 61, 300, 2099, 2100, 2101, 2999])
@pytest.mark.parametrize("bad, message", BAD, ids=[m + str(i) for i, (_, m) in enumerate(BAD)])
def test_bad_bar_feeds_the_bars_before_it(bad, message, at):
    bs = walk_bars(3000, 2)
    bs[at] = bad
    obj, ref = tavelo.VWMA(30), tavelo.VWMA(30)
    with pytest.raises(ValueError) as err:
        obj.batch(*columns(bs))
    assert str(err.value) == "invalid candle: " + message
    for c, v in bs[:at]:
        ref.update((c, c, c, c, v, 0))
    probe = walk_bars(400, 3)
    want = [ref.update((c, c, c, c, v, 0)) for c, v in probe]
    got = [obj.update((c, c, c, c, v, 0)) for c, v in probe]
    assert [repr(v) for v in got] == [repr(v) for v in want]


@pytest.mark.parametrize("sizes", [(1, 2, 3, 5, 8, 13), (63, 64, 65), (2100, 1, 2159)])
def test_batches_of_every_length_continue_exactly(sizes):
    bs = walk_bars(4000, 4)
    bs[1000] = (bs[1000][0], 0.0)
    ref = tavelo.VWMA(7)
    want = [ref.update((c, c, c, c, v, 0)) for c, v in bs]
    obj, got, at, k = tavelo.VWMA(7), [], 0, 0
    while at < len(bs):
        size = sizes[k % len(sizes)]
        got += obj.batch(*columns(bs[at:at + size])).tolist()
        at, k = at + size, k + 1
    assert [repr(v) for v in got] == [repr(math.nan if v is None else v) for v in want]
