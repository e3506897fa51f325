"""VIDYA's batch loop against its update steps, bit for bit.

The loop takes the momentum's short steps two bars at a time in chunks of 256
inputs where every input is finite and small and the window is full, and
update's own steps elsewhere. The columns below put each special case of the
short steps (a rebuild when a move that dwarfs its sum leaves, windows of zero
moves whose sums are exactly 0.0, one-sided windows, signed zeros, inputs at
the edge of "small") at and beside the chunk edges and on both steps of a
pair, between chunks that take update's steps (NaN, infinities, overflowing
moves, inputs too large for the short steps). Every column is also cut into
batches at chunk edges and odd places, fed partly by updates then batch, and
continued by updates after the batch (the state a batch leaves behind).
"""
import math
import os
import random

import pytest

import tavelo
from harness import as_rows, assert_rows_equal, update_as_row
from level_rows import PRELUDE, run_at_level

NAN, INF = float("nan"), float("inf")
CHUNK = 256


def walk(rng, n, x, scale=1.0):
    out = []
    for _ in range(n):
        x += rng.gauss(0.0, scale)
        out.append(x)
    return out


# The special stretches, each a function of (rng, the last input) -> inputs.
STRETCHES = {
    # A move that dwarfs the rest enters and leaves: both sums rebuilt.
    "dwarf": lambda rng, x: [1.0] * 20 + [1e15, 1e15 + 0.125, 1e15, 1e15 + 0.25, 1.0,
                                          1.0 + 1e-9, 1.0, 1.0 - 1e-9] * 3 + [1.0] * 20,
    # Equal inputs: both sums exactly 0.0, the momentum 0 (then a step out).
    "flat": lambda rng, x: [x] * 40 + [x + 1.0] * 3,
    # Only rises (no down move held), then only falls.
    "one-sided": lambda rng, x: [x + i * 0.5 for i in range(30)] +
                                [x + 15.0 - i * 0.25 for i in range(30)],
    # Zeros of both signs: moves of +0 and -0, sums of zero moves.
    "signed-zeros": lambda rng, x: [0.0, -0.0] * 20 + [-0.0] * 20 + [0.0, -0.0, -0.0] * 10 +
                                   [-3.0] * 20 + [-3.0, -2.0] * 3,
    # Inputs at the edge of the short steps (1e299 passes, 1.5e299 does not).
    "edge": lambda rng, x: [1e299, -1e299] * 12 + [1e299] * 16 + [1.5e299, 1e299] * 3 +
                           [-1e299] * 20,
    # Tiny moves (subnormal ones among them).
    "tiny": lambda rng, x: [1e-300 * rng.choice((1.0, -2.0, 3.0, 0.0)) for _ in range(40)] +
                           [5e-324, 0.0, -5e-324, 1e-323] * 8,
    # Gaps: the chunk takes update's steps, the average waits.
    "gaps": lambda rng, x: [x, NAN, x + 1.0, INF, -INF, x + 2.0] + [NAN] * 20 + [x + 0.5] * 3,
}


def column(stretches, lead, seed, between=300):
    """A walk of `lead` inputs, then each stretch followed by a walk long
    enough to refill the window and take short chunks again."""
    rng = random.Random(seed)
    xs = walk(rng, lead, 100.0)
    for name in stretches:
        xs += STRETCHES[name](rng, xs[-1] if xs else 100.0)
        xs += walk(rng, between + rng.randrange(5), 50.0)
    return xs


def check_continuation(make, xs, cuts):
    """batch == update over xs: whole, cut at `cuts`, updates then batch, and
    updates after each batch continue as after the same updates."""
    ref = make()
    want = [update_as_row(ref.update(x), 1) for x in xs]
    tail = column(("gaps", "dwarf", "flat"), 30, 5, between=40)
    want_tail = [update_as_row(ref.update(x), 1) for x in tail]

    obj = make()
    assert_rows_equal(as_rows(obj.batch(xs), 1), want, "whole batch")
    assert_rows_equal([update_as_row(obj.update(x), 1) for x in tail], want_tail,
                      "updates after the batch")

    obj, got, at = make(), [], 0
    for c in sorted(set(cuts)) + [len(xs)]:
        if at < c <= len(xs):
            got += as_rows(obj.batch(xs[at:c]), 1)
            at = c
    assert_rows_equal(got, want, "batches cut at %s" % (cuts,))
    assert_rows_equal([update_as_row(obj.update(x), 1) for x in tail], want_tail,
                      "updates after the cut batches")

    for c in cuts:
        obj = make()
        head = [update_as_row(obj.update(x), 1) for x in xs[:c]]
        assert_rows_equal(head + as_rows(obj.batch(xs[c:]), 1), want, "updates then batch at %d" % c)


# (period, cmo_period): the benchmark's, the shortest windows, a window that
# is not a divisor of the chunk and a long one.
PARAMS = [(12, 9), (1, 1), (2, 2), (14, 3), (5, 14), (30, 40)]
# Leads that move every stretch by one bar (the other step of a pair) and
# across a chunk edge.
LEADS = [0, 1, 250, 251]


@pytest.mark.parametrize("lead", LEADS)
@pytest.mark.parametrize("period,cmo_period", PARAMS)
def test_batch_equals_update_through_special_stretches(period, cmo_period, lead):
    xs = column(list(STRETCHES), lead, seed=period * 100 + cmo_period + lead)
    cuts = [1, cmo_period, cmo_period + 1, CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK + 3,
            len(xs) // 2, len(xs) // 2 + 1, len(xs) - 1]
    check_continuation(lambda: tavelo.VIDYA(period, cmo_period), xs, cuts)


@pytest.mark.parametrize("name", sorted(STRETCHES))
@pytest.mark.parametrize("shift", range(0, 8))
def test_each_stretch_across_a_chunk_edge(name, shift):
    """The stretch starts `shift` bars before the second chunk's edge: its
    first bars in one chunk, the rest in the next."""
    rng = random.Random(shift)
    lead = walk(rng, 2 * CHUNK - shift, 100.0)
    xs = lead + STRETCHES[name](rng, lead[-1]) + walk(rng, 2 * CHUNK + shift, 70.0)
    check_continuation(lambda: tavelo.VIDYA(12, 9), xs, [CHUNK, 2 * CHUNK - 1, 2 * CHUNK + 1])


@pytest.mark.parametrize("period,cmo_period", [(12, 9), (1, 1), (3, 2)])
def test_overflowing_moves_then_short_chunks(period, cmo_period):
    """Moves that overflow to infinity make the momentum NaN and so the
    average: it stays NaN (the same NaN) through the short chunks that follow."""
    rng = random.Random(3)
    xs = walk(rng, 600, 100.0) + [1.7e308, -1.7e308, 1.7e308, 1.6e308, -1.7e308]
    xs += walk(rng, 900, 10.0)
    check_continuation(lambda: tavelo.VIDYA(period, cmo_period), xs, [600, 603, 700, 1001])
    assert math.isnan(tavelo.VIDYA(period, cmo_period).batch(xs)[-1])


def test_a_large_average_with_small_inputs():
    """Inputs near the largest float take update's steps, then small inputs
    the short ones while the average is still far out."""
    rng = random.Random(4)
    xs = [1e308, 1.2e308, 1.7e308, 1.5e308] * 10 + walk(rng, 1000, 0.0)
    check_continuation(lambda: tavelo.VIDYA(200, 2), xs, [40, 41, 300, 555])


def test_state_after_batch_matches_updates():
    """The batch leaves the window, the sums, the previous input and the
    average where updates leave them: a second object fed the same inputs by
    update answers the same from then on, whatever follows."""
    rng = random.Random(9)
    xs = walk(rng, 2000, 100.0)
    for follow in (column(("dwarf",), 3, 1, 20), column(("flat", "signed-zeros"), 0, 2, 20),
                   column(("gaps", "edge"), 1, 3, 20)):
        a, b = tavelo.VIDYA(12, 9), tavelo.VIDYA(12, 9)
        a.batch(xs)
        for x in xs:
            b.update(x)
        assert a.is_ready() and b.is_ready()
        assert_rows_equal(as_rows(a.batch(follow), 1), [update_as_row(b.update(x), 1) for x in follow])


def test_zero_momentum_stops_the_average():
    """A flat window inside a short chunk: momentum exactly 0, the average
    unchanged bar after bar (no rounding residue of the sums moves it)."""
    rng = random.Random(2)
    xs = walk(rng, 700, 100.0) + [42.0] * 300
    out = tavelo.VIDYA(12, 9).batch(xs)
    assert len(set(out[700 + 9:])) == 1


HERE = os.path.dirname(os.path.abspath(__file__))

SCRIPT = PRELUDE + r"""
import sys
sys.path[:0] = [%r, %r]
from test_vidya_batch import LEADS, PARAMS, STRETCHES, column

for period, cmo_period in PARAMS:
    for lead in LEADS:
        xs = column(list(STRETCHES), lead, seed=period * 100 + cmo_period + lead)
        ref = tavelo.VIDYA(period, cmo_period)
        want = [ref.update(x) for x in xs]
        obj = tavelo.VIDYA(period, cmo_period)
        cuts = [0, 1, cmo_period + 1, 256, 257, len(xs) // 2, len(xs)]
        got = []
        for a, b in zip(cuts, cuts[1:]):
            got += rows(obj.batch(np.asarray(xs[a:b])), 1)
        more = [101.5, 99.25, 0.0, -0.0, 100.0, math.nan, 1e300, 3.0]
        want += [ref.update(x) for x in more]
        got += [obj.update(x) for x in more]
        whole = rows(tavelo.VIDYA(period, cmo_period).batch(np.asarray(xs)), 1)
        same = [bits(v) for v in got] == [bits(v) for v in want]
        same_whole = [bits(v) for v in whole] == [bits(v) for v in want[:len(xs)]]
        digest = hashlib.sha256(b"".join(bits(v) for v in want)).hexdigest()[:16]
        print(period, cmo_period, lead, digest, "same" if same and same_whole else "DIFFERS")
""" % (HERE, os.path.dirname(HERE))


@pytest.fixture(scope="module")
def runs():
    return {level: run_at_level(SCRIPT, level) for level in (0, 1)}


@pytest.mark.parametrize("level", (0, 1))
def test_batch_equals_update_at_each_level(runs, level):
    assert len(runs[level]) == len(PARAMS) * len(LEADS)
    assert [line for line in runs[level] if line.endswith("DIFFERS")] == []


def test_every_level_gives_the_same_bits(runs):
    assert runs[1] == runs[0]
