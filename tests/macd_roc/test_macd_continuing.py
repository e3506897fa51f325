"""MACD and MACDFIX batch on an object that already holds state: cut anywhere
in the seeding of the three averages or after it, a run of batches (and
updates) gives the update loop's rows bit for bit, and leaves the object where
the update loop leaves it.

The steady loop checks its inputs a few thousand at a time and hands an input
above 1e300 (or NaN, infinity), and averages grown too large, to the update
step; the series below put those next to the cuts and across the check's
chunk edges.
"""
import math

import numpy as np
import pytest

import tavelo
from harness import as_rows, assert_rows_equal, price_series, update_as_row

NAN, INF = math.nan, math.inf
PROBES = [101.5, NAN, 99.25, 0.0, -0.0, 1e301, 100.0, 98.5]

MAKERS = {  # name: (factory, (fast, slow, signal) seed lengths)
    "MACD(3,7,4)": (lambda: tavelo.MACD(3, 7, 4), (3, 7, 4)),
    "MACD(12,26,9)": (lambda: tavelo.MACD(12, 26, 9), (12, 26, 9)),
    "MACD(1,2,1)": (lambda: tavelo.MACD(1, 2, 1), (1, 2, 1)),
    "MACDFIX(4)": (lambda: tavelo.MACDFIX(4), (12, 26, 4)),
    "MACDFIX(1)": (lambda: tavelo.MACDFIX(1), (12, 26, 1)),
}


def seeding_edges(fast, slow, signal):
    """Finite-input counts around the seeding of each average and the first row."""
    warm = slow + signal - 1
    return sorted({c for e in (fast, slow, warm) for c in (e - 1, e, e + 1) if c >= 0})


def update_rows(make, xs):
    ref = make()
    rows = [update_as_row(ref.update(x), 3) for x in xs]
    return rows, ref


def run_pieces(make, xs, cuts, updates_first=0):
    """The first `updates_first` inputs by update, then batches between cuts,
    then PROBES by update: every row, and the object."""
    obj = make()
    got = [update_as_row(obj.update(x), 3) for x in xs[:updates_first]]
    bounds = [updates_first] + [c for c in cuts if updates_first < c < len(xs)] + [len(xs)]
    for a, b in zip(bounds, bounds[1:]):
        got += as_rows(obj.batch(np.array(xs[a:b], dtype=float)), 3)
    got += [update_as_row(obj.update(x), 3) for x in PROBES]
    return got, obj


def check(make, xs, cuts, updates_first=0, context=""):
    want, ref = update_rows(make, list(xs) + PROBES)
    got, obj = run_pieces(make, list(xs), cuts, updates_first)
    assert_rows_equal(got, want, context)
    assert obj.is_ready() == ref.is_ready()


def gapped(xs, at):
    """xs with a NaN, an infinity and a value above 1e300 placed just before `at`."""
    xs = list(xs)
    for k, v in zip(range(at - 3, at), (NAN, INF, 2e300)):
        if 0 <= k < len(xs):
            xs[k] = v
    return xs


@pytest.mark.parametrize("name", MAKERS)
def test_split_at_every_seeding_edge(name):
    make, periods = MAKERS[name]
    xs = price_series(120, seed=5, with_gaps=False)
    for cut in seeding_edges(*periods):
        check(make, xs, [cut], context=f"{name} batch split at {cut}")
        check(make, xs, [], updates_first=cut, context=f"{name} {cut} updates, then batch")
        # Two cuts in the seeding, one far after it.
        check(make, xs, [cut, cut + 1, 90], context=f"{name} batches cut at {cut}, {cut + 1}")


@pytest.mark.parametrize("name", MAKERS)
def test_non_finite_and_huge_inputs_around_the_cuts(name):
    make, periods = MAKERS[name]
    base = price_series(120, seed=8, with_gaps=False)
    for cut in seeding_edges(*periods) + [60]:
        for at in (cut - 1, cut, cut + 1, cut + 3):
            xs = gapped(base, at)
            check(make, xs, [cut], context=f"{name} gaps before {at}, cut at {cut}")
            check(make, xs, [], updates_first=cut,
                  context=f"{name} gaps before {at}, {cut} updates first")


@pytest.mark.parametrize("name", MAKERS)
def test_averages_too_large_for_the_steady_loop(name):
    # Inputs near the largest double grow the averages past the steady loop's
    # bound (the lines may overflow and be refused); small inputs bring them back.
    make, periods = MAKERS[name]
    walk = price_series(900, seed=13, with_gaps=False)
    for big in ([1.7e308, 1.7e308], [1.7e308, -1.7e308, 1.7e308], [1e305], [1e300, 1e300]):
        xs = walk[:50] + big + walk[50:]
        for cut in (30, 51, 52, 53, 200, 600):
            check(make, xs, [cut], context=f"{name} {big} cut at {cut}")


def test_lines_that_overflow_after_the_large_inputs():
    # A long run at minus the largest doubles, then a few at plus: the fast
    # average turns while the slow one stays far below, so the lines of the
    # ordinary inputs that follow overflow for a few bars and are refused.
    make = lambda: tavelo.MACD(10, 200, 3)
    walk = price_series(700, seed=13, with_gaps=False)
    xs = walk[:250] + [-1.79e308] * 1000 + [1.79e308] * 10 + walk[250:]
    for cut in (250, 1260, 1262, 1265, 1300):
        check(make, xs, [cut], context=f"cut at {cut}")
        check(make, xs, [], updates_first=cut, context=f"{cut} updates first")


@pytest.mark.parametrize("name", ["MACD(12,26,9)", "MACDFIX(4)", "MACD(1,2,1)"])
def test_long_batches_on_a_used_object(name):
    # Longer than several of the steady loop's checked chunks, with bad inputs
    # at and beside the chunk edges counted from several starts.
    make, _ = MAKERS[name]
    xs = price_series(13000, seed=21, with_gaps=False)
    for at in (4095, 4096, 4097, 4130, 8190, 8192, 8227, 12999):
        xs[at] = (NAN, -INF, 5e300, 0.0)[at % 4]
    xs[9000:9010] = [NAN] * 10
    for cuts, first in (([], 34), ([1000], 0), ([1, 35, 4000, 4131, 8200], 0), ([], 5000)):
        check(make, xs, cuts, updates_first=first, context=f"{name} cuts {cuts} after {first}")


@pytest.mark.parametrize("name", ["MACD(12,26,9)", "MACDFIX(4)"])
def test_batch_continues_after_reset_and_short_batches(name):
    make, periods = MAKERS[name]
    xs = price_series(300, seed=3)  # NaN and infinities in the middle
    warm = periods[1] + periods[2] - 1
    check(make, xs, list(range(1, warm + 2)), context=f"{name} one-row batches through seeding")
    obj = make()
    obj.batch(np.array(xs))
    obj.reset()
    got = as_rows(obj.batch(np.array(xs)), 3)
    assert_rows_equal(got, as_rows(make().batch(np.array(xs)), 3), f"{name} after reset")


def test_histogram_batch_in_pieces():
    # MacdHistogram batches through the MACD rows a block of 1024 inputs at a time.
    xs = price_series(5000, seed=17, with_gaps=False)
    for at, v in ((1023, NAN), (1024, 2e300), (2047, INF), (3000, 1.7e308), (3001, -1.7e308)):
        xs[at] = v
    for make in (lambda: tavelo.MacdHistogram(), lambda: tavelo.MacdHistogram(1, 2, 1)):
        ref = make()
        want = [update_as_row(ref.update(x), 1) for x in xs + PROBES]
        for cuts in ([], [10], [33, 34, 1030], [1024, 2048, 4000]):
            obj = make()
            bounds = [0] + cuts + [len(xs)]
            got = []
            for a, b in zip(bounds, bounds[1:]):
                got += as_rows(obj.batch(np.array(xs[a:b])), 1)
            got += [update_as_row(obj.update(x), 1) for x in PROBES]
            assert_rows_equal(got, want, f"histogram cuts {cuts}")


def impulse_series(lead, seed):
    """`lead` NaN, then a walk with gaps, overflowing and large inputs and runs of
    equal values and zeros of both signs around the 1024-input block edges."""
    xs = [NAN] * lead + price_series(4200, seed=seed, with_gaps=False)
    for at, v in ((1023, NAN), (1024, 2e300), (1500, INF), (2047, -INF), (2048, NAN),
                  (3000, 1.7e308), (3001, -1.7e308), (3072, 1e301)):
        xs[at] = v
    xs[2100:2140] = [5.0] * 40
    xs[2500:2530] = [0.0, -0.0] * 15
    xs[3400:3460] = [NAN] * 60  # a whole gap across the block edge at 3072 + 384
    return xs


ELDER = {  # name: factory; the first code comes at finite input max(ema, slow + signal - 1) + 1
    "ElderImpulse()": lambda: tavelo.ElderImpulse(),
    "ElderImpulse(40)": lambda: tavelo.ElderImpulse(40),
    "ElderImpulse(1,1,2,1)": lambda: tavelo.ElderImpulse(1, 1, 2, 1),
    "ElderImpulse(2,2,3,2)": lambda: tavelo.ElderImpulse(2, 2, 3, 2),
}


@pytest.mark.parametrize("name", ELDER)
@pytest.mark.parametrize("lead", [0, 988, 989, 990, 1023, 1024])
def test_elder_impulse_batch_in_pieces(name, lead):
    # The batch runs the MACD and the average a block of 1024 inputs at a time;
    # the leads put the first code (after 35 or 41 finite inputs for the first
    # two) just before, at and just after the first block edge.
    make = ELDER[name]
    xs = impulse_series(lead, seed=lead + 5)
    ref = make()
    want = [update_as_row(ref.update(x), 1) for x in xs]
    ready = ref.is_ready()
    want += [update_as_row(ref.update(x), 1) for x in PROBES]
    for cuts in ([], [1], [lead + 30, lead + 34, lead + 35, lead + 36], [1024, 2048, 4000],
                 [1023, 1025, 3000]):
        obj = make()
        bounds = [0] + cuts + [len(xs)]
        got = []
        for a, b in zip(bounds, bounds[1:]):
            got += as_rows(obj.batch(np.array(xs[a:b])), 1)
        assert obj.is_ready() == ready
        got += [update_as_row(obj.update(x), 1) for x in PROBES]
        assert_rows_equal(got, want, f"{name} lead {lead} cuts {cuts}")


@pytest.mark.parametrize("xs", [
    [1.7e308, 1.7e308] + [float(i % 7) for i in range(60)],  # the average's seed overflows
    [float(i % 3) for i in range(80)],                        # ties: equal averages and histograms
    [0.0, -0.0] * 40,                                         # signed zeros only
    price_series(2100, seed=8, with_gaps=False),              # clean: whole blocks only
])
def test_elder_impulse_batch_unusual_columns(xs):
    for make in ELDER.values():
        ref = make()
        want = [update_as_row(ref.update(x), 1) for x in xs]
        ready = ref.is_ready()
        want += [update_as_row(ref.update(x), 1) for x in PROBES]
        for cut in (0, 3, 35, len(xs)):
            obj = make()
            got = as_rows(obj.batch(np.array(xs[:cut])), 1) + as_rows(obj.batch(np.array(xs[cut:])), 1)
            assert obj.is_ready() == ready
            got += [update_as_row(obj.update(x), 1) for x in PROBES]
            assert_rows_equal(got, want, f"cut {cut}")
