"""The batches that step whole stretches side by side against the one-at-a-time
steps, on columns where the rolling sums' precision guard re-centres early or
runs out of early re-centrings: bit for bit, and the state they leave.

The lanes prove a stretch quiet from its re-centrings; a stretch they cannot
prove is stepped again one value at a time from the first step where the guard
fires. Each column here makes both happen at stretch positions that vary with
the period: prints that enter and leave a window, level moves, and values that
fall fast enough to spend the budget. The stretches stepped again run two at a
time from their early re-centrings, until either fires again.
"""
import array
import math
import random

import pytest

import tavelo
from harness import check_batch_equals_update

N = 2600


def walk(n, seed, level, step):
    rng = random.Random(seed)
    out, x = [], level
    for _ in range(n):
        x += rng.choice((-step, step))
        out.append(round(x / step) * step)
    return out


def prints(every, factor):
    return [v * factor if i % every == 7 else v for i, v in enumerate(walk(N, 3, 100.0, 0.01))]


def shifts(every, size):
    return [v + size * (i // every) for i, v in enumerate(walk(N, 4, 100.0, 0.01))]


def falling(factor, run):
    return [factor ** (i % run) for i in range(N)]


COLUMNS = {
    "x1000_every50": lambda: prints(50, 1000.0),
    "x1e6_every97": lambda: prints(97, 1e6),
    # About one print leaving every stretch of the longest period: the guard
    # fires once in each of a group's stretches.
    "x1000_every203": lambda: prints(203, 1000.0),
    "zero_every41": lambda: prints(41, 0.0),
    "shift5000_every61": lambda: shifts(61, 5000.0),
    "halves_every300": lambda: [v / 2 ** (i // 300) for i, v in enumerate(walk(N, 5, 5e4, 0.01))],
    "falls16_60": lambda: falling(1.0 / 16.0, 60),
    "falls2^-0.1_400": lambda: falling(2.0 ** -0.1, 400),
}

PERIODS = (2, 3, 5, 20, 63, 64, 65, 200)

# name -> (constructor, second input or None, width of a row)
CLASSES = {
    "Variance": (lambda p: tavelo.Variance(p), False, 1),
    "ZScore": (lambda p: tavelo.ZScore(p), False, 1),
    "CoefficientOfVariation": (lambda p: tavelo.CoefficientOfVariation(p), False, 1),
    "StdDev": (lambda p: tavelo.StdDev(p), False, 1),
    "Skewness": (lambda p: tavelo.Skewness(max(p, 3)), False, 1),
    "Kurtosis": (lambda p: tavelo.Kurtosis(max(p, 4)), False, 1),
    "BollingerBands": (lambda p: tavelo.BollingerBands(p, 2.0), False, 4),
    "PearsonCorrelation": (lambda p: tavelo.PearsonCorrelation(max(p, 2)), True, 1),
    "Beta": (lambda p: tavelo.Beta(max(p, 2)), True, 1),
}


@pytest.mark.parametrize("column", sorted(COLUMNS))
@pytest.mark.parametrize("name", sorted(CLASSES))
def test_stretch_batch_is_the_steps(name, column):
    make_of, pair, width = CLASSES[name]
    xs = COLUMNS[column]()
    other = walk(N, 9, 50.0, 0.25)
    for p in PERIODS:
        make = lambda: make_of(p)
        if pair:
            args = list(zip(xs, other))
            cols = lambda a, b: (array.array("d", xs[a:b]), array.array("d", other[a:b]))
        else:
            args = [(x,) for x in xs]
            cols = lambda a, b: (array.array("d", xs[a:b]),)
        check_batch_equals_update(make, args, cols, width=width, splits=(0.31, 0.5, 0.77))


def test_a_print_leaving_the_window_re_centres_at_once():
    # Variance over a window the print has left equals the window's own.
    xs = prints(50, 1000.0)
    out = tavelo.Variance(20).batch(array.array("d", xs))
    for i in range(100, N):
        fresh = tavelo.Variance(20)
        for v in xs[i - 19:i + 1]:
            want = fresh.update(v)
        assert math.isclose(out[i], want, rel_tol=1e-12, abs_tol=1e-18), i
