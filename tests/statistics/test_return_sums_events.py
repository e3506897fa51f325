"""RealizedVolatility, BipowerVariation and DPO after a bad print or a level
move has left the window: the answer is the window's, at every period and
level, and batch (split anywhere, and batch_fast) equals the update loop bit for
bit.

The running sums of these classes (squared returns, |r_i r_(i-1)|, the
inputs) rebuild from the window when a term that dwarfs the terms held leaves
it; a sum that kept the rounding left behind would answer from it for up to a
window of bars.
"""
import math

import pytest

from harness import check_batch_equals_update
from tavelo import _tavelo

TOLERANCE = 1e-9


def walk(n, level, tick, seed):
    """A walk by -1, 0 or +1 ticks a bar, at `level`."""
    import random
    rng = random.Random(seed)
    out, x = [], level
    for _ in range(n):
        x += tick * rng.choice((-1, 0, 0, 1))
        out.append(x)
    return out


def with_print(column, at, factor):
    column = list(column)
    column[at] = column[at] * factor
    return column


def with_move(column, at, factor):
    return column[:at] + [x * factor for x in column[at:]]


# event -> (column of n bars with the event at bar `at`)
EVENTS = {
    "print_x10": lambda xs, at: with_print(xs, at, 10.0),
    "print_x1e6": lambda xs, at: with_print(xs, at, 1e6),
    "print_div1000": lambda xs, at: with_print(xs, at, 1e-3),
    "move_x10": lambda xs, at: with_move(xs, at, 10.0),
    "move_halves": lambda xs, at: with_move(xs, at, 0.5),
}
# level -> tick
LEVELS = {1e-4: 1e-8, 1.0: 1e-4, 100.0: 1e-2}
# class -> (events it answers as its window does, window of period p)
CLASSES = {
    "RealizedVolatility": (tuple(EVENTS), lambda p: p + 1),
    "BipowerVariation": (tuple(EVENTS), lambda p: p + 1),
    # A move leaves a sum of inputs at the new level: that sum's own rounding
    # at it is no event's.
    "DPO": (("print_x1e6", "print_div1000"), lambda p: p),
}
PERIODS = (5, 14, 50)


def cases():
    return [pytest.param(c, e, p, lv, id=f"{c}-{e}-{p}-{lv:g}")
            for c, (events, _) in CLASSES.items() for e in events
            for p in PERIODS for lv in LEVELS]


def column_for(name, event, period, level):
    window = CLASSES[name][1](period)
    at = window + 20
    xs = walk(at + 2 * window + 10, level, LEVELS[level], seed=period)
    return EVENTS[event](xs, at), at, window


@pytest.mark.parametrize("name,event,period,level", cases())
def test_answer_after_event_is_the_windows(name, event, period, level):
    column, at, window = column_for(name, event, period, level)
    cls = getattr(_tavelo, name)
    stream = cls(period)
    got = [stream.update(x) for x in column]
    bars = range(at, len(column))
    want = {}
    for i in bars:
        fresh, v = cls(period), None
        for x in column[i - window + 1:i + 1]:
            v = fresh.update(x)
        want[i] = v
    # Relative to the answers' typical size: DPO crosses zero.
    size = sorted(abs(v) for v in want.values())[len(want) // 2]
    bad = [f"bar {i}: {got[i]!r} vs {want[i]!r}" for i in bars
           if not abs(got[i] - want[i]) <= TOLERANCE * max(abs(want[i]), size)]
    assert not bad, bad[:4]


@pytest.mark.parametrize("name,event,period,level", cases())
def test_batch_equals_update_after_event(name, event, period, level):
    column, _, _ = column_for(name, event, period, level)
    cls = getattr(_tavelo, name)
    for method in ("batch", "batch_fast"):
        check_batch_equals_update(lambda: cls(period), [(x,) for x in column],
                                  lambda a, b: (column[a:b],), method=method,
                                  splits=(0.3, 0.5, 0.9))


@pytest.mark.parametrize("period", PERIODS)
def test_dpo_batch_long_column_with_prints_equals_update(period):
    # Long enough for the batch's one-pass pieces on both sides of each print.
    xs = walk(20_000, 100.0, 0.01, seed=3)
    for at in range(3_000, 20_000, 4_111):
        xs[at] *= 1e6
    check_batch_equals_update(lambda: _tavelo.DPO(period), [(x,) for x in xs],
                              lambda a, b: (xs[a:b],), method="batch",
                              splits=(0.25, 0.5))
    assert all(math.isfinite(v) for v in _tavelo.DPO(period).batch(xs)[period:])
