"""Batches whose output reaches 8 MiB write their rows with streaming stores.

The choice is made once per batch call from the size of the output, so the
cases cut the series into pieces just below, at and above that size (rows *
width * 8 bytes crossing 8 MiB), in one batch and in pieces on either side of
it, after updates, and continue with updates after the batch: every row, and
the state the batch leaves, must be those of the update loop, bit for bit.
The series leave the steady loops now and then (NaN, infinities, a huge
input, zero runs and flat bars), so streamed and ordinary stores interleave.

MACD's steady loop is compiled per processor level: it runs in its own
interpreter at each level, and the digests of the rows must agree.
"""
import hashlib
import math

import numpy as np
import pytest

import tavelo
from level_rows import PRELUDE, run_at_level

STREAM_VALUES = (8 << 20) // 8  # doubles in an output that is streamed
AFTER = 50  # updates after the last piece


def threshold_rows(width):
    return -(-STREAM_VALUES // width)


SERIES = r'''
def price_series(n):
    rng = np.random.default_rng(5)
    x = rng.normal(size=n).cumsum() + 1000.0
    for at in range(40_000, n, 90_001):
        x[at] = math.nan
        x[at + 3:at + 6] = (math.inf, -math.inf, math.nan)
    x[n // 3:n // 3 + 300] = 0.0
    x[n // 3 + 300:n // 3 + 310] = -0.0
    x[n // 2] = 1e300
    return x

def bar_series(n):
    x = price_series(n)
    x[~np.isfinite(x)] = 1000.0
    x[n // 2] = 1000.0
    rng = np.random.default_rng(6)
    h = x + rng.uniform(0.0, 2.0, size=n)
    l = x - rng.uniform(0.0, 2.0, size=n)
    c = l + (h - l) * rng.uniform(0.0, 1.0, size=n)
    # Flat bars (zero ranges) and ties of the extremes.
    for at in range(70_000, n, 110_000):
        h[at:at + 40] = l[at:at + 40] = c[at:at + 40] = x[at]
        h[at + 60:at + 80] = h[at + 60:at + 80].max()
    return h, l, c

def updates(obj, cols, a, b):
    """The update loop's rows a .. b as a float array, none as NaN."""
    width = WIDTH[obj.name()]
    out = np.empty((b - a, width))
    for i in range(a, b):
        if len(cols) == 1:
            r = obj.update(float(cols[0][i]))
        else:
            h, l, c = float(cols[0][i]), float(cols[1][i]), float(cols[2][i])
            r = obj.update((l, h, l, c, 1.0, i))
        out[i - a] = math.nan if r is None else r
    return out

def run_plan(make, cols, plan):
    """The rows of a fresh object fed by `plan`: ("b", k) a batch of the next k
    inputs, ("u", k) k updates; then AFTER updates."""
    obj = make()
    parts, at = [], 0
    for kind, k in plan:
        if kind == "b":
            got = obj.batch(*[col[at:at + k] for col in cols])
            parts.append(np.array(got.tolist()).reshape(k, -1))
        else:
            parts.append(updates(obj, cols, at, at + k))
        at += k
    parts.append(updates(obj, cols, at, at + AFTER))
    return np.concatenate(parts), at + AFTER
'''

WIDTH = {"MACD": 3, "MACDFIX": 3, "Stochastic": 2, "BollingerBands": 4}
exec(compile(SERIES, "<series>", "exec"))

CLASSES = {
    "MACD": (lambda: tavelo.MACD(12, 26, 9), "x"),
    "Stochastic": (lambda: tavelo.Stochastic(14, 3), "hlc"),
    "BollingerBands": (lambda: tavelo.BollingerBands(20, 2.0), "x"),
}


def plans(width):
    """Piece plans around the streaming size t of this width."""
    t = threshold_rows(width)
    return {
        "below": [("b", t - 1)],
        "at": [("b", t)],
        "above": [("b", t + 5)],
        "small then streamed": [("b", 7), ("b", t + 1)],
        "streamed then small": [("b", t), ("b", 1000)],
        "just below twice": [("b", t - 1), ("b", t - 1)],
        "updates then streamed": [("u", 33), ("b", t)],
    }


def assert_same_bits(got, want, context):
    g = got.view(np.uint64)
    w = want.view(np.uint64)
    bad = np.nonzero(g != w)
    assert bad[0].size == 0, (f"{context}: first difference at row {bad[0][0]}: "
                              f"{got[bad[0][0]]} != {want[bad[0][0]]}")


_cache = {}


def reference(name):
    """The columns of a class's series and the update loop's rows over them."""
    if name not in _cache:
        make, kind = CLASSES[name]
        n = 2 * threshold_rows(WIDTH[name]) + AFTER
        cols = (price_series(n),) if kind == "x" else bar_series(n)
        _cache[name] = (cols, updates(make(), cols, 0, n))
    return _cache[name]


@pytest.mark.parametrize("name", list(CLASSES))
@pytest.mark.parametrize("plan", list(plans(1)))
def test_streamed_rows_equal_updates(name, plan):
    cols, want = reference(name)
    got, n = run_plan(CLASSES[name][0], cols, plans(WIDTH[name])[plan])
    assert_same_bits(got, want[:n], f"{name} {plan}")


LEVEL_SCRIPT = PRELUDE + SERIES + r'''
WIDTH = {"MACD": 3, "MACDFIX": 3}
AFTER = %d
t = %d
x = price_series(t + 2000 + AFTER)
for name, make in (("MACD", lambda: tavelo.MACD(12, 26, 9)),
                   ("MACDFIX", lambda: tavelo.MACDFIX(9))):
    want = updates(make(), (x,), 0, len(x))
    for plan in ([("b", t - 1)], [("b", t + 2000)], [("b", 7), ("b", t + 1)],
                 [("u", 33), ("b", t)]):
        got, n = run_plan(make, (x,), plan)
        same = bool(np.array_equal(got.view(np.uint64), want[:n].view(np.uint64)))
        print(name, plan, same, hashlib.sha256(got.tobytes()).hexdigest())
''' % (AFTER, threshold_rows(3))


def test_macd_streamed_rows_at_each_level():
    runs = {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)}
    assert len(runs[0]) == 8
    for line in runs[0]:
        assert " True " in line, f"level 0: {line}"
    assert runs[0] == runs[1]
