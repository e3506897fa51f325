"""PSAR and SAREXT batches against update, bit for bit, where the batch loop
has its own paths: a loop per direction left at each reversal, chunks of 256
bars run before their checks are known (a chunk with a bad bar, or with a
range too wide to check cheaply, goes through the checks first), the start
bar stepped like update, ties, signed zeros, ranges that overflow and the
state a batch leaves behind."""
import math
import random

import pytest

import tavelo
from harness import assert_rows_equal, check_batch_equals_update, same_bits, update_as_row
from stops_data import bar

CHUNK = 256  # bars run (and checked) together by the batch loop
EDGES = [1, 2, CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK - 1, 2 * CHUNK, 2 * CHUNK + 1]
NAN, INF = float("nan"), float("inf")

MAKERS = {
    "PSAR": lambda: tavelo.PSAR(),
    "PSAR-quick": lambda: tavelo.PSAR(0.1, 0.07, 0.5),
    "PSAR-step-above-cap": lambda: tavelo.PSAR(0.02, 0.5, 0.2),
    "SAREXT": lambda: tavelo.SAREXT(),
    "SAREXT-offset": lambda: tavelo.SAREXT(0.0, 0.03, 0.01, 0.03, 0.25, 0.04, 0.01, 0.1),
    "SAREXT-falling-start": lambda: tavelo.SAREXT(-150.0, 0.01, 0.02, 0.02, 0.2, 0.05, 0.02, 0.3),
    "SAREXT-rising-start": lambda: tavelo.SAREXT(20.0, 0.0, 0.03, 0.01, 0.1, 0.02, 0.04, 0.2),
}
# The same line as each maker with signed answers, for finding the reversals.
SIGNED = {
    "PSAR": lambda: tavelo.SAREXT(),
    "PSAR-quick": lambda: tavelo.SAREXT(0.0, 0.0, 0.1, 0.07, 0.5, 0.1, 0.07, 0.5),
    "PSAR-step-above-cap": lambda: tavelo.SAREXT(0.0, 0.0, 0.02, 0.5, 0.2, 0.02, 0.5, 0.2),
}


def walk(n, seed, scale=1.0, base=100.0):
    """Bars of a random walk: (high, low, close), close anywhere in the range."""
    rng = random.Random(seed)
    out, x = [], base
    for _ in range(n):
        x += rng.gauss(0.0, 1.0) * scale
        h = x + rng.uniform(0.0, 2.0) * scale
        l = x - rng.uniform(0.0, 2.0) * scale
        out.append((h, l, l + (h - l) * rng.random()))
    return out


def grid(n, seed):
    """Bars on a few levels around zero, both zeros among them (the level sets
    taking turns every 150 bars): ties of the low with the stop and of highs
    with the extreme, equal bars, levels of either zero."""
    rng = random.Random(seed)
    sets = [[-0.0, 0.0, 1.0], [-2.0, -1.0, -0.0, 0.0, 1.0, 2.0], [-1.0, -0.0, 0.0]]
    out = []
    for i in range(n):
        levels = sets[i // 150 % 3]
        a, b, c = sorted((rng.choice(levels) for _ in range(3)),
                         key=lambda v: (v, math.copysign(1.0, v)))
        out.append((c, a, rng.choice((a, b, c))))
    return out


def flat_runs(n, seed):
    """A walk broken by runs of identical bars (every bar flips the line)."""
    bars = walk(n, seed)
    for start in (CHUNK - 3, 2 * CHUNK - 1, 3 * CHUNK + 10):
        if start < n:
            h, l, c = bars[start]
            for i in range(start, min(n, start + 9)):
                bars[i] = (c, c, c)
    return bars


def wide(n, seed):
    """A walk near the float maximum whose ranges overflow when subtracted (still
    valid bars), and tiny subnormal ones, at chunk edges."""
    bars = walk(n, seed, scale=1e300, base=0.0)
    for i in (0, 5, CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK + 7):
        if i < n:
            bars[i] = (1.5e308, -1.5e308, 0.0)
    for i in range(3 * CHUNK, min(n, 3 * CHUNK + 40)):
        bars[i] = (5e-324 * (i % 3), -5e-324 * (i % 2), 0.0)
    return bars


SERIES = {
    "walk": lambda: walk(1400, 3),
    "walk-small-moves": lambda: walk(1100, 8, scale=1e-3),
    "grid": lambda: grid(1200, 5),
    "flat-runs": lambda: flat_runs(1100, 6),
    "wide": lambda: wide(1000, 9),
}


def columns(bars):
    return [b[0] for b in bars], [b[1] for b in bars], [b[2] for b in bars]


def answers(obj, bars):
    return [update_as_row(obj.update(bar(*b)), 1) for b in bars]


def batch_rows(obj, bars):
    return [float(v) for v in obj.batch(*columns(bars))]


def assert_same_state(obj, ref, probe):
    """obj and ref answer alike from here on (and agree on is_ready)."""
    assert obj.is_ready() == ref.is_ready()
    assert_rows_equal(answers(obj, probe), answers(ref, probe), "state after batch")


@pytest.mark.parametrize("series", SERIES)
@pytest.mark.parametrize("maker", MAKERS)
def test_batch_equals_update_with_cuts_at_chunk_edges(maker, series):
    make, bars = MAKERS[maker], SERIES[series]()
    h, l, c = columns(bars)
    want = check_batch_equals_update(make, [(bar(*b),) for b in bars],
                                     lambda a, b: (h[a:b], l[a:b], c[a:b]), splits=(0.37,))
    n = len(bars)
    for cut in EDGES + [n - 1]:
        obj = make()
        got = batch_rows(obj, bars[:cut]) + batch_rows(obj, bars[cut:])
        assert_rows_equal(got, want, f"split at {cut}")
    # Many small batches of odd sizes, each continuing the last.
    obj, got, i = make(), [], 0
    for size in (1, 1, 3, CHUNK, CHUNK - 1, 2, CHUNK + 1, 7, 500):
        got += batch_rows(obj, bars[i:i + size])
        i += size
    got += batch_rows(obj, bars[i:])
    assert_rows_equal(got, want, "small batches")


def reversals(maker, bars):
    """Indices of the bars that turn the line (its answer's sign changes)."""
    signed = [update_as_row(v, 1) for v in answers(SIGNED.get(maker, MAKERS[maker])(), bars)]
    return [i for i in range(2, len(bars))
            if not math.isnan(signed[i]) and not math.isnan(signed[i - 1])
            and (signed[i] < 0) != (signed[i - 1] < 0)]


@pytest.mark.parametrize("maker", MAKERS)
@pytest.mark.parametrize("at", [0, 1, CHUNK - 1, CHUNK, CHUNK + 1, 2 * CHUNK])
def test_reversal_at_a_chunk_edge(maker, at):
    """Bars fed by update first, so that a reversal falls on batch bar `at`
    (and the bars around it on the other sides of the edge)."""
    bars = walk(2000, 21)
    turns = reversals(maker, bars)
    assert len(turns) > 20
    make = MAKERS[maker]
    want = answers(make(), bars)
    for r in [t for t in turns if t >= at + 2][:3]:
        for lead in (r - at, r - at - 1, r - at + 1):
            obj = make()
            answers(obj, bars[:lead])
            got = batch_rows(obj, bars[lead:])
            assert_rows_equal(got, want[lead:], f"reversal {r} at batch bar {r - lead}")
            ref = make()
            answers(ref, bars)
            assert_same_state(obj, ref, walk(30, 2, base=bars[-1][2]))


@pytest.mark.parametrize("maker", MAKERS)
@pytest.mark.parametrize("fed", [0, 1, 2, 3])
def test_start_bar_in_a_batch_after_updates(maker, fed):
    """The first bar and the start bar by update or by the batch, then a batch
    over more than a chunk; also the start bar alone as a batch's last bar."""
    bars = grid(700, 13) if fed % 2 else walk(700, 17)
    make = MAKERS[maker]
    want = answers(make(), bars)
    obj = make()
    answers(obj, bars[:fed])
    assert_rows_equal(batch_rows(obj, bars[fed:]), want[fed:], f"after {fed} updates")
    obj = make()
    assert_rows_equal(batch_rows(obj, bars[:2]) + batch_rows(obj, bars[2:CHUNK + 2]),
                      want[:CHUNK + 2], "start bar ends a batch")
    assert obj.is_ready()


BAD = {
    "nan high": lambda h, l, c: (NAN, l, c),
    "inf high": lambda h, l, c: (INF, l, c),
    "-inf low": lambda h, l, c: (h, -INF, c),
    "nan low": lambda h, l, c: (h, NAN, c),
    "nan close": lambda h, l, c: (h, l, NAN),
    "high below low": lambda h, l, c: (l, h + 1.0, c),
    "close above high": lambda h, l, c: (h, l, h + 0.5),
    "close below low": lambda h, l, c: (h, l, l - 0.5),
}


@pytest.mark.parametrize("kind", BAD)
@pytest.mark.parametrize("at", [0, 1, 2, CHUNK - 1, CHUNK, CHUNK + 1, 600])
@pytest.mark.parametrize("maker", ["PSAR", "SAREXT-offset"])
def test_bad_bar_stops_the_batch_where_update_would(maker, kind, at):
    bars = walk(900, 31)
    make = MAKERS[maker]
    broken = list(bars)
    broken[at] = BAD[kind](*bars[at])
    ref = make()
    answers(ref, bars[:at])
    with pytest.raises(ValueError) as want:
        ref.update(bar(*broken[at]))
    obj = make()
    with pytest.raises(ValueError) as got:
        obj.batch(*columns(broken))
    assert str(got.value) == str(want.value)
    # The bars before the bad one were fed, none after it.
    assert obj.is_ready() == ref.is_ready()
    rest = bars[at + 1:]
    assert_rows_equal(batch_rows(obj, rest), answers(ref, rest), "after the bad bar")


@pytest.mark.parametrize("args", [(0.0, 1.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2),
                                  (-1e308, 3.0, 0.5, 0.5, 1.0, 0.5, 0.5, 1.0)])
def test_levels_that_overflow_to_inf_and_nan(args):
    """An offset that carries the level past the float maximum: an infinite
    stop, then NaN candidates, as update makes them."""
    bars = wide(1000, 4)
    h, l, c = columns(bars)
    want = check_batch_equals_update(lambda: tavelo.SAREXT(*args), [(bar(*b),) for b in bars],
                                     lambda a, b: (h[a:b], l[a:b], c[a:b]), splits=(0.26, 0.5))
    assert any(math.isinf(v) for v in want) and any(math.isnan(v) for v in want[2:])


def test_signed_zero_answers_keep_their_sign():
    """Zero levels answered as +0.0 or -0.0 exactly as update gives them."""
    bars = grid(1200, 5)
    for make in (MAKERS["PSAR"], MAKERS["SAREXT"]):
        want = answers(make(), bars)
        zeros = [v for v in want if v == 0.0]
        assert any(same_bits(v, 0.0) for v in zeros) and any(same_bits(v, -0.0) for v in zeros)
        assert_rows_equal(batch_rows(make(), bars), want, "signed zeros")
