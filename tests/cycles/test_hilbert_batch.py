"""The Hilbert-transform studies' batches against their update loops, bit for bit.

HT_PHASOR and HilbertDominantCycle take the update step until the core's
windows are full (the 22nd finite input), then a loop of their own with the
core's state in locals. The series put the hand-over, the dominant cycle's
first answer (the 50th finite input), NaN and infinities (alone and in runs),
inputs whose sums overflow (the core then runs on NaN), zeros of both signs,
constant runs and tiny values next to the batch cuts; every piece continues
the state the one before left, and updates after the last piece check the
state a batch leaves. The other studies on the same core are checked too.
"""
import math

import numpy as np
import pytest

import tavelo
from harness import assert_rows_equal, as_rows, update_as_row
from level_rows import PRELUDE, run_at_level

NAN, INF = math.nan, math.inf
PROBES = [101.5, NAN, 99.25, 0.0, -0.0, INF, 100.0, 98.5, 1e300, 97.0]

STUDIES = {  # name: (factory, output width)
    "HT_PHASOR": (lambda: tavelo.HT_PHASOR(), 2),
    "HilbertDominantCycle": (lambda: tavelo.HilbertDominantCycle(), 1),
    "AdaptiveCycle": (lambda: tavelo.AdaptiveCycle(), 1),
    "HT_DCPHASE": (lambda: tavelo.HT_DCPHASE(), 1),
    "SineWave": (lambda: tavelo.SineWave(), 1),
    "HT_TRENDMODE": (lambda: tavelo.HT_TRENDMODE(), 1),
    "MAMA": (lambda: tavelo.MAMA(), 2),
}


def series(kind, lead=0, n=600, seed=3):
    """`lead` NaN, then n inputs of the given kind."""
    rng = np.random.default_rng(seed)
    walk = rng.normal(size=n).cumsum() + 100.0
    if kind == "walk":
        x = walk
    elif kind == "cycle":
        x = 100.0 + 5.0 * np.sin(np.arange(n) * 2.0 * math.pi / 17.0)
    elif kind == "gaps":
        x = walk.copy()
        for at in rng.integers(0, n, size=n // 11):
            x[at] = (NAN, INF, -INF)[at % 3]
        x[20:24] = NAN      # across the hand-over
        x[300:340] = NAN    # a long run
    elif kind == "huge":
        x = walk.copy()
        x[60] = 1.7e308     # the smoothing overflows: the core runs on NaN afterwards
        x[61] = -1.7e308
    elif kind == "big":
        x = walk * 1e305    # large but finite sums
    elif kind == "zeros":
        x = walk.copy()
        x[:30] = 0.0
        x[100:160] = -0.0
        x[200:260] = [0.0, -0.0] * 30
    elif kind == "flat":
        x = np.full(n, 100.0)
        x[250:] = walk[250:]
    elif kind == "tiny":
        x = walk * 1e-300
    else:
        raise ValueError(kind)
    return [NAN] * lead + [float(v) for v in x]


KINDS = ["walk", "cycle", "gaps", "huge", "big", "zeros", "flat", "tiny"]


def update_run(make, width, xs):
    ref = make()
    want = [update_as_row(ref.update(x), width) for x in xs]
    state = (ref.is_ready(), getattr(ref, "value", None))
    want += [update_as_row(ref.update(x), width) for x in PROBES]
    return want, state


def batch_run(make, width, xs, cuts):
    obj = make()
    bounds = [0] + [c for c in cuts if 0 < c < len(xs)] + [len(xs)]
    got = []
    for a, b in zip(bounds, bounds[1:]):
        got += as_rows(obj.batch(np.array(xs[a:b])), width)
    state = (obj.is_ready(), getattr(obj, "value", None))
    got += [update_as_row(obj.update(x), width) for x in PROBES]
    return got, state


@pytest.mark.parametrize("name", STUDIES)
@pytest.mark.parametrize("kind", KINDS)
def test_batch_in_pieces_equals_update(name, kind):
    make, width = STUDIES[name]
    for lead in (0, 5):
        xs = series(kind, lead)
        want, want_state = update_run(make, width, xs)
        for cuts in ([], [1], [21 + lead], [22 + lead], [23 + lead], [49 + lead, 50 + lead],
                     [30, 31, 32, 300, 301], [len(xs) - 1]):
            got, state = batch_run(make, width, xs, cuts)
            assert_rows_equal(got, want, f"{name} {kind} lead {lead} cuts {cuts}")
            assert repr(state) == repr(want_state), (name, kind, lead, cuts)


@pytest.mark.parametrize("name", ["HT_PHASOR", "HilbertDominantCycle"])
def test_batch_after_updates_and_reset(name):
    make, width = STUDIES[name]
    xs = series("gaps", seed=9)
    for first in (0, 3, 21, 22, 23, 49, 50, 51, 200):
        ref = make()
        want = [update_as_row(ref.update(x), width) for x in xs]
        obj = make()
        got = [update_as_row(obj.update(x), width) for x in xs[:first]]
        got += as_rows(obj.batch(np.array(xs[first:])), width)
        assert_rows_equal(got, want, f"{name} updates to {first}, then batch")
    obj = make()
    obj.batch(np.array(xs))
    obj.reset()
    assert not obj.is_ready()
    assert_rows_equal(as_rows(obj.batch(np.array(xs)), width),
                      as_rows(make().batch(np.array(xs)), width), f"{name} after reset")


@pytest.mark.parametrize("name", ["HT_PHASOR", "HilbertDominantCycle"])
def test_short_and_empty_batches(name):
    make, width = STUDIES[name]
    xs = series("walk", n=80, seed=5)
    ref = make()
    want = [update_as_row(ref.update(x), width) for x in xs]
    obj = make()
    got = as_rows(obj.batch(np.array([])), width)
    for x in xs:  # one input per batch: the hand-over happens inside a one-row batch
        got += as_rows(obj.batch(np.array([x])), width)
        got += as_rows(obj.batch(np.array([])), width)
    assert_rows_equal(got, want, f"{name} one-row batches")
    assert obj.is_ready() == ref.is_ready()


LEVEL_SCRIPT = PRELUDE + r"""
import sys
sys.path.insert(0, {tests!r})
from cycles.test_hilbert_batch import STUDIES, KINDS, series

for name, (make, width) in STUDIES.items():
    for kind in KINDS:
        xs = series(kind, 3)
        ref = make()
        want = [ref.update(v) for v in xs]
        obj = make()
        got = []
        for a, b in ((0, 22), (22, 51), (51, len(xs))):
            got += rows(obj.batch(np.asarray(xs[a:b])), width)
        got += [obj.update(v) for v in (101.5, 99.0)]
        want += [ref.update(v) for v in (101.5, 99.0)]
        same = [bits(v) for v in got] == [bits(v) for v in want]
        digest = hashlib.sha256(b"".join(bits(v) for v in want)).hexdigest()[:16]
        print(name, kind, digest, "same" if same else "DIFFERS")
"""


@pytest.fixture(scope="module")
def level_runs():
    import pathlib
    script = LEVEL_SCRIPT.replace("{tests!r}", repr(str(pathlib.Path(__file__).parents[1])))
    return {level: run_at_level(script, level) for level in (0, 1)}


@pytest.mark.parametrize("level", (0, 1))
def test_batch_equals_update_at_each_level(level_runs, level):
    assert len(level_runs[level]) == len(STUDIES) * len(KINDS)
    assert [line for line in level_runs[level] if line.endswith("DIFFERS")] == []


def test_every_level_gives_the_same_bits(level_runs):
    assert level_runs[1] == level_runs[0]
