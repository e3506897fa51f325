"""NaN answers carry the same bits from batch and update at every processor level.

Once an answer is NaN, which NaN it is (sign and payload) comes from the
operands: an operation that meets two NaNs passes one of them on, and which
one is the compiler's choice of operand order, free to differ between the
copy of a step that update runs and the copies the batch loops run at each
level. Every registered indicator class (value, candle and pair inputs; the
defaults, and every integer setting 2, then 5) is fed input that overflows,
swings between the largest finite values of both signs, and mixes infinities
and NaNs of both signs; at each level, in its own interpreter, each batch
equals the update loop bit for bit, and every batch (the vectorised kernels'
batch_fast too, which agrees with update to rounding only) gives the same bits
at every level.
"""
import os
from concurrent.futures import ThreadPoolExecutor

from level_rows import run_at_level

SCRIPT = r'''
import hashlib
import math
import random
import struct
import sys

sys.path.insert(0, @TESTS@)
import test_every_class as every
from harness import as_rows, bits, update_as_row
from tavelo import _tavelo

NAN, INF, BIG = float("nan"), float("inf"), 1.7e308
NNAN = -NAN
walk = [100.0 + math.sin(i * 0.7) * 3 + i * 0.1 for i in range(30)]
VALUES = {
    "overflow": [100.0, 101.0, 102.0, 103.0, 104.0] + [BIG] * 12 + walk,
    "swing": walk[:6] + [BIG, -BIG] * 6 + walk,
    "specials": walk[:5] + [INF, 1.0, -INF, 2.0, NAN, NNAN, 3.0, BIG, BIG, INF, -INF, NNAN] + walk,
}
rng = random.Random(3)
POOL = [BIG, -BIG, 1e308, -1e308, 9e307, INF, -INF, NAN, NNAN]
for k in range(3):
    VALUES["mix%d" % k] = [rng.choice(POOL) if rng.random() < 0.4 else 100.0 + rng.gauss(0, 2)
                           for _ in range(80)]

# A long walk with bursts of the same values every so often, so that the
# batches' steady loops (which start past the warm-up, some only after
# groups of windows) meet them too; run at one setting only.
LONG = [100.0 + math.sin(i * 0.37) * 5 + rng.gauss(0, 1) for i in range(1000)]
for at in range(150, 1000, 113):
    burst = [rng.choice(POOL) for _ in range(rng.randrange(1, 6))]
    LONG[at:at + len(burst)] = burst


def bars(closes):
    """Valid bars (candles are finite) opening at the close before."""
    out, prev = [], closes[0]
    for c in closes:
        out.append((prev, max(prev, c), min(prev, c), c, 1.0, 0))
        prev = c
    return out


CANDLES = {
    "overflow": bars(VALUES["overflow"]),
    "swing": bars(VALUES["swing"]),
    "wide": bars(walk[:5]) + [(0.0, BIG, -BIG, x, BIG, 0) for x in (0.0, BIG, -BIG, 1.0)] * 4
    + bars(walk),
}
for k in range(3):
    CANDLES["mix%d" % k] = bars([v if math.isfinite(v) else 100.0 for v in VALUES["mix%d" % k]])
LONG_BARS = bars([v if math.isfinite(v) else 100.0 for v in LONG])
PAIRS = {
    "overflow": (VALUES["overflow"], [50.0 + 0.5 * v if abs(v) < 1e300 else -v
                                      for v in VALUES["overflow"]]),
    "specials": (VALUES["specials"], VALUES["swing"][:len(VALUES["specials"])]),
    "mix": (VALUES["mix0"], VALUES["mix1"]),
    "mix2": (VALUES["mix2"], VALUES["mix0"]),
}


def row_bits(rows):
    return [tuple(bits(v) for v in (r if isinstance(r, tuple) else (r,))) for r in rows]


def digest(rows):
    return hashlib.sha256(repr(rows).encode()).hexdigest()[:16]


def check(name, case, update_args, batch_args, setting):
    row = every.surface.CLASSES[name]
    cls = getattr(_tavelo, name)
    args = every.ctor_args(row["signature"], setting == 2)
    if setting == 5:
        args = [5 if isinstance(a, int) and not isinstance(a, bool) else a for a in args]
    try:
        cls(*args)
    except ValueError:
        return
    width = every.width_of(cls(*args), update_args)
    if width is None:
        return
    ref = cls(*args)
    want = row_bits([update_as_row(ref.update(*a), width) for a in update_args])
    methods = ["batch"]
    if "batch_fast" in every.surface.METHOD_SETS[row["set"]]:
        methods.append("batch_fast")
    for m in methods:
        got = row_bits(as_rows(getattr(cls(*args), m)(*batch_args), width))
        tag = "%s %s %s %s" % (name, m, case, setting)
        if got != want and not (m == "batch_fast" and name in every.KERNEL_CLASSES):
            i = next(i for i, (g, w) in enumerate(zip(got, want)) if g != w)
            print("DIFFERS", tag, "row", i, [hex(v) for v in got[i]], "update",
                  [hex(v) for v in want[i]])
        print(tag, digest(got))


SETTINGS = (0, 2, 5)
LONG_PAIR = (LONG, LONG[500:] + LONG[:500])
for setting in SETTINGS + ("long",):
    if setting == "long":
        setting, VALUES, CANDLES, PAIRS = 0, {"long": LONG}, {"long": LONG_BARS}, {"long": LONG_PAIR}
    for name in every.classes(("value",)):
        for case, xs in VALUES.items():
            check(name, case, [(x,) for x in xs], (xs,), setting)
    for name in every.classes(("candle",)):
        cols = [every.COLUMN_INDEX[c] for c in every.surface.CLASSES[name]["batch"]]
        for case, bs in CANDLES.items():
            check(name, case, [(b,) for b in bs], tuple([b[k] for b in bs] for k in cols),
                  setting)
    for name in [n for kind in every.PAIR_KINDS for n in every.classes(kind)]:
        for case, (a, b) in PAIRS.items():
            check(name, case, list(zip(a, b)), (a, b), setting)
'''


def test_nan_answers_have_the_same_bits_at_every_level():
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    script = SCRIPT.replace("@TESTS@", repr(here))
    with ThreadPoolExecutor(3) as pool:  # one interpreter per level, side by side
        runs = dict(zip((0, 1, 2), pool.map(lambda level: run_at_level(script, level), (0, 1, 2))))
    base = runs[0]
    assert len(base) > 5000
    for level, lines in runs.items():
        assert not [line for line in lines if line.startswith("DIFFERS")], \
            (level, [line for line in lines if line.startswith("DIFFERS")][:10])
        assert len(lines) == len(base)
        moved = [(w, g) for w, g in zip(base, lines) if w != g]
        assert not moved, (level, moved[:10])
