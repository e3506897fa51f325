"""Repeated closes: runs of equal inputs, and of the zeros they make further on.

A close that repeats the one before gives a zero move (CMO, VIDYA) and, once
it has stood as long as a rate of change looks back, a zero rate (Coppock's
weighted average then takes zeros). The batches keep such runs on their fast
paths: the weighted average's four-lane stretches count the zeros that end
each lane's inputs and write the exact 0.0 sums of a window without a
non-zero value; the momentum's two-lane sums leave a lane that holds no
non-zero move alone. The tables put runs one shorter than the window, as
long and one longer at every lane and group seam of those paths (stretches
of 16 n inputs from the n-th, groups of four), in zeros of both signs, and
check batch against update bit for bit, whole and cut.
"""
import math
import random

import pytest

import tavelo
from harness import bits, check_batch_equals_update

NAN = float("nan")
LAPS = 16  # laps of the weighted average's ring between two re-summations


def run_lengths(n):
    return sorted({max(1, n - 1), n, n + 1})


def wma_column(n, length, sign, seed):
    """Non-zero inputs with a run of `length` zeros of `sign` ending at each
    lane seam (the last input of a stretch, the first of the next, one either
    side) of every other group of four stretches, so that groups with zeros
    and groups without alternate; and the ends of the runs."""
    rng = random.Random(seed)
    S = LAPS * n
    ends = [n + (8 * j + 4 + g) * S + d for j, (g, d) in
            enumerate((g, d) for g in range(4) for d in (-2, -1, 0, 1))]
    xs = [rng.uniform(0.5, 2.0) * rng.choice((1.0, -1.0)) for _ in range(ends[-1] + 9 * S)]
    for e in ends:
        for k in range(e - length + 1, e + 1):
            xs[k] = sign * 0.0
    return xs, ends


@pytest.mark.parametrize("sign", [1.0, -1.0])
@pytest.mark.parametrize("n", [1, 3, 10])
def test_wma_zero_runs_at_every_seam(n, sign):
    for length in run_lengths(n):
        xs, ends = wma_column(n, length, sign, seed=n * 10 + length)
        want = check_batch_equals_update(lambda: tavelo.WMA(n), [(x,) for x in xs],
                                         lambda a, b: (xs[a:b],), splits=(0.3, 0.61))
        if length >= n:
            # A window of zeros answers exactly +0.0, whatever the sums rolled.
            assert [bits(want[e]) for e in ends] == [bits(0.0)] * len(ends)


def test_wma_zero_runs_beside_gaps():
    """A stretch with a zero run and a NaN or an overflowing input: the lanes
    fall back around the bad input and take up the zeros again after it."""
    n, S = 4, LAPS * 4
    rng = random.Random(3)
    xs = [rng.uniform(1.0, 2.0) for _ in range(40 * S)]
    for base in (n + 2 * S, n + 9 * S, n + 20 * S):
        xs[base - 3:base + 5] = [0.0] * 8
    xs[n + 2 * S + 30] = NAN
    xs[n + 9 * S + 7] = 1.7e308
    xs[n + 9 * S + 8] = 1.7e308
    xs[n + 20 * S - 6] = -math.inf
    check_batch_equals_update(lambda: tavelo.WMA(n), [(x,) for x in xs],
                              lambda a, b: (xs[a:b],), splits=(0.5,))


def flat_column(runs, seed, lead=300, between=61, tick=0.01):
    """A cent-tick walk with flat runs of the given lengths, each followed by
    `between` moving bars."""
    rng = random.Random(seed)
    x, xs = 100.0, []

    def move(k):
        nonlocal x
        for _ in range(k):
            x = round(x + tick * rng.choice((-3, -2, -1, 1, 2, 3)), 2)
            xs.append(x)

    move(lead)
    for r in runs:
        xs.extend([x] * r)
        move(between + rng.randrange(3))
    return xs


@pytest.mark.parametrize("periods", [(14, 11, 10), (3, 2, 4)])
def test_coppock_flat_runs(periods):
    """Flat runs whose zero rates leave the weighted average one short of a
    window of zeros, a window, and one more, at offsets that walk across its
    lanes and the batch's chunks of 4,096 inputs; then a column with 99 % of
    its closes repeated."""
    longest = max(periods[:2])
    need = longest + periods[2]  # a flat run this long fills the window with zero rates
    runs = [need + d for d in (-1, 0, 1)] * 30 + [need * 5, need * 20]
    xs = flat_column(runs, seed=sum(periods), between=57)
    rng = random.Random(7)
    x = xs[-1]
    for _ in range(6000):
        if rng.random() >= 0.99:
            x = round(x + 0.01 * rng.choice((-2, -1, 1, 2)), 2)
        xs.append(x)
    check_batch_equals_update(lambda: tavelo.Coppock(*periods), [(v,) for v in xs],
                              lambda a, b: (xs[a:b],), splits=(0.37,))


@pytest.mark.parametrize("name,args,window", [
    ("VIDYA", (12, 9), 9), ("VIDYA", (5, 2), 2), ("CMO", (9,), 9), ("CMO", (1,), 1)])
@pytest.mark.parametrize("shift", [0, 1])
def test_momentum_flat_runs(name, args, window, shift):
    """Runs of window, window + 1 and window + 2 equal closes (the last two
    fill the window with zero moves), after rises only, falls only or both,
    on either step of a pair and across the chunks of 256 bars."""
    rng = random.Random(window * 2 + shift)
    xs = [100.0 + 0.01 * k for k in range(40 + shift)]
    for r in [window + d for d in (0, 1, 2)] * 12:
        kind = rng.randrange(3)
        x = xs[-1]
        for _ in range(rng.randrange(3, 3 * window + 5)):
            step = (1, -1, rng.choice((-2, -1, 1, 2)))[kind]
            x = round(x + 0.01 * step, 2)
            xs.append(x)
        xs.extend([x] * r)
    xs += flat_column([window + 1, window + 2] * 20, seed=window, lead=5, between=3)
    check_batch_equals_update(lambda: getattr(tavelo, name)(*args), [(v,) for v in xs],
                              lambda a, b: (xs[a:b],), splits=(0.5, 256 / len(xs)))
