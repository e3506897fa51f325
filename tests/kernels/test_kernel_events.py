"""The batch_fast of BollingerBands, PearsonCorrelation and Skewness after the
events that make running window sums cancel: a bad print, a level move, a
stream of values falling fast, against the window's exact moments.

The oracle slides the window's sums S1, S2, S3 (and Sy, Syy, Sxy) as
fractions.Fraction over the window's doubles, so every central moment is
exact: C2 = S2 - S1^2 / n, C3 = S3 - 3 S1 S2 / n + 2 S1^3 / n^2. Each answer
must lie within 1e-9 x max(1, |answer|) of the exact one (for the standard
deviation, 1e-9 x the larger of the answer and the median exact deviation of
the call), or, on the crafted falling streams, within 1e-8 or equal to the
exact batch's answer (the road a call takes when its sums need more re-sums
than the kernel allows itself).

On walks and sticky ticks the guard never acts: batch_fast gives the bits of
the previous release, recorded below as digests.
"""
import hashlib
import math
import os
import subprocess
import sys
from fractions import Fraction

import numpy as np
import pytest

import tavelo
from children import python_env


def cents(level, length, seed, sticky=False):
    """A walk of whole cents from `level`; sticky: four steps in five repeat
    the price."""
    rng = np.random.default_rng(seed)
    steps = rng.integers(-1, 2, size=length) * (rng.random(length) < 0.2 if sticky else 1)
    return (round(level * 100) + np.cumsum(steps)) / 100.0


def with_event(kind, length, seed, n):
    x = cents(50000.0 if kind == "halved at 50,000" else 100.0, length, seed)
    at = length // 2
    if kind.startswith("print x"):
        x[at] *= float(kind.split("x")[1])
    elif kind == "zero print":
        x[at] = 0.0
    elif kind == "halved at 50,000":
        x[at:] = x[at:] * 0.5
    elif kind == "jump to 1,000":
        x[at:] += 900.0
    elif kind == "x1000 every 50":
        x[25::50] *= 1000.0
    return x


EVENTS = ["print x10", "print x1000", "print x1000000", "zero print", "halved at 50,000",
          "jump to 1,000", "x1000 every 50"]


def falling(kind, length):
    """16x smaller every bar for 60 bars, or 2^-0.1 smaller for 1,200, then
    starting again."""
    run, step = (60, 16.0) if kind == "16x for 60" else (1200, 2.0 ** 0.1)
    return np.array([100.0 / step ** (i % run) for i in range(length)])


# ---- the exact window moments


def exact_moments(x, n, y=None):
    """Per window end i >= n - 1: (C2, C3) of x, or (Cxx, Cyy, Cxy) with y."""
    fx = [Fraction(float(v)) for v in x]
    fy = [Fraction(float(v)) for v in y] if y is not None else None
    s1 = s2 = s3 = sy = syy = sxy = Fraction(0)
    out = []
    for i, a in enumerate(fx):
        s1, s2, s3 = s1 + a, s2 + a * a, s3 + a * a * a
        if fy is not None:
            b = fy[i]
            sy, syy, sxy = sy + b, syy + b * b, sxy + a * b
        if i >= n:
            o = fx[i - n]
            s1, s2, s3 = s1 - o, s2 - o * o, s3 - o * o * o
            if fy is not None:
                p = fy[i - n]
                sy, syy, sxy = sy - p, syy - p * p, sxy - o * p
        if i >= n - 1:
            c2 = s2 - s1 * s1 / n
            if fy is None:
                out.append((c2, s3 - 3 * s1 * s2 / n + 2 * s1 ** 3 / n ** 2))
            else:
                out.append((c2, syy - sy * sy / n, sxy - s1 * sy / n))
    return out


def exact_stddev(x, n):
    return np.array([math.sqrt(c2 / n) for c2, _ in exact_moments(x, n)])


def exact_skewness(x, n):
    def skew(c2, c3):
        if c2 == 0:
            return 0.0
        return float(c3 / n) / (float(c2) / n) ** 1.5

    return np.array([skew(c2, c3) for c2, c3 in exact_moments(x, n)])


def exact_correlation(x, y, n):
    def corr(cxx, cyy, cxy):
        if cxx == 0 or cyy == 0:
            return 0.0
        return min(1.0, max(-1.0, float(cxy) / math.sqrt(float(cxx) * float(cyy))))

    return np.array([corr(*m) for m in exact_moments(x, n, y)])


def assert_close(got, want, tol, floor=1.0, exact=None):
    scale = np.maximum(np.abs(want), floor)
    bad = np.abs(got - want) > tol * scale
    if exact is not None:
        bad &= got != exact
    assert not bad.any(), [(int(i), got[i], want[i]) for i in np.nonzero(bad)[0][:5]]


def answers(name, x, y, n):
    """batch_fast's answers from the first full window, and those of the exact
    batch."""
    if name == "BollingerBands":
        fast = np.asarray(list(tavelo.BollingerBands(n, 2.0).batch_fast(x)))[n - 1:, 3]
        exact = np.asarray(list(tavelo.BollingerBands(n, 2.0).batch(x)))[n - 1:, 3]
    elif name == "PearsonCorrelation":
        fast = np.asarray(tavelo.PearsonCorrelation(n).batch_fast(x, y))[n - 1:]
        exact = np.asarray(tavelo.PearsonCorrelation(n).batch(x, y))[n - 1:]
    else:
        fast = np.asarray(tavelo.Skewness(n).batch_fast(x))[n - 1:]
        exact = np.asarray(tavelo.Skewness(n).batch(x))[n - 1:]
    return fast, exact


def oracle(name, x, y, n):
    if name == "BollingerBands":
        want = exact_stddev(x, n)
        return want, float(np.median(want))
    if name == "PearsonCorrelation":
        return exact_correlation(x, y, n), 1.0
    return exact_skewness(x, n), 1.0


NAMES = ["BollingerBands", "PearsonCorrelation", "Skewness"]
CASES = [(event, n) for event in EVENTS for n in (20, 14, 50)] + [("x1000 every 50", 1000),
                                                                  ("print x1000", 1000)]


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("event,n", CASES)
def test_after_an_event_every_answer_is_the_exact_one(name, event, n):
    length = 3 * n + 400 if n < 1000 else 2600
    x = with_event(event, length, seed=n + EVENTS.index(event), n=n)
    y = cents(50.0, length, seed=n + 99)
    got, _ = answers(name, x, y, n)
    want, floor = oracle(name, x, y, n)
    assert_close(got, want, 1e-9, floor)


@pytest.mark.parametrize("event", ["print x1000", "jump to 1,000"])
def test_an_event_in_the_second_series_of_the_correlation(event):
    n, length = 20, 600
    x = cents(100.0, length, seed=5)
    y = with_event(event, length, seed=6, n=n)
    got, _ = answers("PearsonCorrelation", x, y, n)
    assert_close(got, exact_correlation(x, y, n), 1e-9)


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("kind", ["16x for 60", "2^-0.1 for 1,200"])
@pytest.mark.parametrize("n", [20, 1000])
def test_falling_streams_are_exact_or_the_exact_batch(name, kind, n):
    length = 3000
    x = falling(kind, length)
    y = cents(50.0, length, seed=n)
    got, exact = answers(name, x, y, n)
    want, floor = oracle(name, x, y, n)
    assert_close(got, want, 1e-8, floor, exact=exact)


@pytest.mark.parametrize("name", NAMES)
def test_the_object_after_a_guarded_call_goes_on_as_the_exact_one(name):
    # The call either takes the fast road (the state of a fresh object fed the
    # last window) or the exact batch: the updates that follow agree.
    n = 20
    for x in (with_event("print x1000", 500, seed=3, n=n), falling("16x for 60", 500)):
        y = cents(50.0, len(x), seed=4)
        more = cents(100.0, 30, seed=8)
        if name == "PearsonCorrelation":
            a, b = tavelo.PearsonCorrelation(n), tavelo.PearsonCorrelation(n)
            a.batch_fast(x, y)
            b.batch(x, y)
            got = [a.update(v, -v) for v in more]
            want = [b.update(v, -v) for v in more]
        else:
            make = (lambda: tavelo.BollingerBands(n, 2.0)) if name == "BollingerBands" else (
                lambda: tavelo.Skewness(n))
            a, b = make(), make()
            list(a.batch_fast(x))
            list(b.batch(x))
            got, want = [a.update(v) for v in more], [b.update(v) for v in more]
            if name == "BollingerBands":
                got, want = [r[3] for r in got], [r[3] for r in want]
        assert_close(np.asarray(got, dtype=float), np.asarray(want, dtype=float), 1e-9)


# ---- every processor level stops the same rows

LEVEL_SCRIPT = r"""
import hashlib, sys
import numpy as np
import tavelo
sys.path.insert(0, sys.argv[1])
from test_kernel_events import EVENTS, cents, falling, with_event
def digest(v):
    return hashlib.sha256(np.asarray(v, dtype=np.float64).tobytes()).hexdigest()[:20]
inputs = [with_event(e, 700, seed=1, n=20) for e in EVENTS]
inputs += [falling("16x for 60", 700), falling("2^-0.1 for 1,200", 2500)]
for n in (14, 20, 50):
    for x in inputs:
        y = cents(50.0, len(x), seed=2)
        print(n, digest(list(tavelo.BollingerBands(n, 2.0).batch_fast(x))),
              digest(tavelo.PearsonCorrelation(n).batch_fast(x, y)),
              digest(tavelo.PearsonCorrelation(n).batch_fast(y, x)),
              digest(tavelo.Skewness(n).batch_fast(x)))
"""


def test_every_level_gives_the_same_bits_after_events():
    here = os.path.dirname(os.path.abspath(__file__))
    runs = []
    for level in ("0", "1", "2"):
        done = subprocess.run([sys.executable, "-c", LEVEL_SCRIPT, here],
                              env=python_env(TAVELO_CPU_LEVEL=level), capture_output=True,
                              text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        runs.append(done.stdout.splitlines())
    assert len(runs[0]) == 27
    assert runs[1] == runs[0] and runs[2] == runs[0]


# ---- ordinary data: the previous release's bits

def ordinary(kind, level, n):
    length = 3000 if n == 1000 else 1200
    seed = int(level) + n
    return cents(level, length, seed, sticky=kind == "sticky"), cents(level, length, seed + 1)


def digest(values):
    return hashlib.sha256(np.asarray(values, dtype=np.float64).tobytes()).hexdigest()[:16]


def ordinary_digests(kind, level, n):
    x, y = ordinary(kind, level, n)
    return (digest(list(tavelo.BollingerBands(n, 2.0).batch_fast(x))),
            digest(tavelo.PearsonCorrelation(n).batch_fast(x, y)),
            digest(tavelo.Skewness(n).batch_fast(x)))


# (kind, level, period) -> digests of (BollingerBands, PearsonCorrelation,
# Skewness).batch_fast, taken from the previous release.
PREVIOUS = {
    ('walk', 1.0, 5): ('f6418849d41dc4d0', 'c6f1f02bcfe518b3', '4946241203ec9cde'),
    ('walk', 1.0, 20): ('226c72473163951f', '599f362ce6d66cd2', '852eb0c2fcedaff7'),
    ('walk', 1.0, 50): ('bc510dc92b70ff36', '0bf3e373992b9d2b', 'a36e4bc55faf86c9'),
    ('walk', 1.0, 1000): ('4bd29d6ecbb193be', 'bb2a834813e33204', '6a5fee4c9de3599f'),
    ('walk', 100.0, 5): ('a833caba94ab9de4', 'f07bbd67bbe12a05', 'e04905df079cc472'),
    ('walk', 100.0, 20): ('e90a3871aa01ba70', '146bdd9921f5675e', 'fe73c5a02564e3e7'),
    ('walk', 100.0, 50): ('6c1ab3a53cb63bf8', 'ca9402b70ee87a5f', '97eaf45f5fc23759'),
    ('walk', 100.0, 1000): ('13403be7f5b0cff7', '9dac1b935017d23c', '01dca451ca20f0eb'),
    ('walk', 50000.0, 5): ('db372c1862765541', '1364227d1b753b62', '31efa7c97a6e21cd'),
    ('walk', 50000.0, 20): ('5fa05f96722d72cc', '462bf7c559984e50', 'd547af9083c9318a'),
    ('walk', 50000.0, 50): ('d17f900b43b7ca39', '34a6283b32445fe9', '723e6b84e7febd26'),
    ('walk', 50000.0, 1000): ('ad041e2f01a88061', 'eef52c15e901567e', '7dc0d62bf9af45da'),
    ('sticky', 1.0, 5): ('f82bb8579e1a231b', '236001b787107de4', '84596237bdcae33e'),
    ('sticky', 1.0, 20): ('06a3a967e855a3d2', 'ab076361df3ec9bd', '8f4207b0b388fde1'),
    ('sticky', 1.0, 50): ('de400cd75ce4017a', '259e6cfcde60bb00', '9e9af772eda2b7f0'),
    ('sticky', 1.0, 1000): ('a1f00031d54f9316', 'db89b2e1efdee101', 'cb3e6efcad60b1ba'),
    ('sticky', 100.0, 5): ('cf120beb3758b6ec', 'b735348ec7ab197c', 'd3defcafa2dbfe8b'),
    ('sticky', 100.0, 20): ('a457759205fbed79', 'b70a8c163c7a6b98', '2307b4eeb61c68e1'),
    ('sticky', 100.0, 50): ('047e8ca48a2929d5', 'f738ef2dd2522cd8', 'ee03e712a799c628'),
    ('sticky', 100.0, 1000): ('975226a7ac5baa77', '2d99789e9d171571', '0be41d9fbd805030'),
    ('sticky', 50000.0, 5): ('5439b31287220dd3', '0934be70827e1a7e', 'ef027984a1df51e4'),
    ('sticky', 50000.0, 20): ('7309b66baaa226a1', '33f67b2c8ecedd21', '150d5777a8229d26'),
    ('sticky', 50000.0, 50): ('db613b91d208e3ad', '7b0bbfcf26ed6a99', 'b6f39be6d4fbf168'),
    ('sticky', 50000.0, 1000): ('514ce3beda4bc2a6', '33c50913c1b8bace', '8710d2e9bb9d9413'),
}


@pytest.mark.parametrize("key", sorted(PREVIOUS))
def test_walks_and_sticky_ticks_keep_the_previous_bits(key):
    assert ordinary_digests(*key) == PREVIOUS[key]
