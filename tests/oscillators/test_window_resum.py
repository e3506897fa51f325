"""Windowed sums after a term that dwarfs the window has left it.

A print far above the level (or a level that moves by orders of magnitude)
leaves, in a sum kept by adding and subtracting terms, the roundings made at
its scale while it was held. Once it has left, every answer must still agree
with a fresh object fed only the inputs the stream's window holds, and batch
must equal update bit for bit on the same streams.
"""
import math
import random

import pytest

import tavelo
from harness import check_batch_equals_update

# Each class: a factory of the period and the count of newest inputs an answer
# depends on (a window of n changes reads n + 1 inputs).
CLASSES = {
    "CMO": (lambda n: tavelo.CMO(n), lambda n: n + 1),
    "VerticalHorizontalFilter": (lambda n: tavelo.VerticalHorizontalFilter(n), lambda n: n + 1),
}


def walk(level, count, seed):
    rng = random.Random(seed)
    x, out = level, []
    for _ in range(count):
        x = x + rng.gauss(0.0, 1.0) * level * 0.01
        out.append(x)
    return out


def one_print(factor):
    def event(xs):
        at = len(xs) // 3
        xs[at] = xs[at] * factor
        return xs
    return event


def level_move(factor):
    def event(xs):
        return xs[: len(xs) // 3] + [v * factor for v in xs[len(xs) // 3 :]]
    return event


def print_every_50(xs):
    return [v * 1000.0 if i >= len(xs) // 5 and i % 50 == 0 else v for i, v in enumerate(xs)]


EVENTS = {
    "print x1e6": one_print(1e6),
    "print x1000": one_print(1e3),
    "print to zero": one_print(0.0),
    "level x1e6": level_move(1e6),
    "level /1e6": level_move(1e-6),
    "x1000 every 50 bars": print_every_50,
}


def stream(event, level, period):
    count = max(6 * (period + 1), 300)
    return EVENTS[event](walk(level, count, seed=period + int(math.log10(level) * 7)))


CASES = [
    pytest.param(name, event, level, period, id=f"{name}-{event}-{level:g}-{period}")
    for name in CLASSES
    for event in EVENTS
    for level, period in [(1e-4, 5), (100.0, 20), (1e9, 5), (100.0, 200), (1e9, 50)]
]


@pytest.mark.parametrize("name,event,level,period", CASES)
def test_every_answer_matches_a_fresh_window(name, event, level, period):
    make, depends = CLASSES[name]
    span = depends(period)
    xs = stream(event, level, period)
    obj = make(period)
    for t, x in enumerate(xs):
        got = obj.update(x)
        if t + 1 < span:
            continue
        fresh = make(period)
        want = None
        for v in xs[t + 1 - span : t + 1]:
            want = fresh.update(v)
        assert (got is None) == (want is None), f"bar {t}"
        if want is None:
            continue
        assert abs(got - want) <= 1e-9 * max(1.0, abs(want)), f"bar {t}: {got!r} vs {want!r}"


@pytest.mark.parametrize("method", ["batch", "batch_fast"])
@pytest.mark.parametrize("name,event,level,period", CASES)
def test_batch_equals_update_after_the_event(name, event, level, period, method):
    make, _ = CLASSES[name]
    xs = stream(event, level, period)
    check_batch_equals_update(
        lambda: make(period), [(v,) for v in xs], lambda a, b: (xs[a:b],), method=method,
        splits=(0.3, 0.5),
    )
