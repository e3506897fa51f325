"""The batch loops that keep a window's state in locals (recentred sums,
regression windows, candle windows) against the update loop, bit for bit:
through the re-summation points, ring wraps, runs of equal values, signed
zeros, non-finite inputs, overflowing values, and batches that start after
some updates or stop part way."""
import pytest

import tavelo
from harness import (as_rows, assert_rows_equal, check_batch_equals_update, hard_series,
                     update_as_row)


def check_after_updates(make, update_args, batch_args, width, cuts):
    """Updates up to a cut, then a batch of the rest: the answers, and the state
    the batch leaves (seen through the updates that follow), match the plain
    update loop."""
    n = len(update_args)
    ref = make()
    want = [update_as_row(ref.update(*a), width) for a in update_args]
    tail = update_args[: 2 * n // 3]
    want_next = [update_as_row(ref.update(*a), width) for a in tail]
    for cut in cuts:
        obj = make()
        got = [update_as_row(obj.update(*a), width) for a in update_args[:cut]]
        got += as_rows(obj.batch(*batch_args(cut, n)), width)
        assert_rows_equal(got, want, f"updates to {cut}, then batch")
        got_next = [update_as_row(obj.update(*a), width) for a in tail]
        assert_rows_equal(got_next, want_next, f"updates after the batch from {cut}")


SINGLE = [
    ("Variance", lambda p: tavelo.Variance(p), 1),
    ("ZScore", lambda p: tavelo.ZScore(p), 1),
    ("CoefficientOfVariation", lambda p: tavelo.CoefficientOfVariation(p), 1),
    ("Kurtosis", lambda p: tavelo.Kurtosis(max(p, 4)), 1),
    ("StdDev", lambda p: tavelo.StdDev(p), 1),
    ("BollingerBands", lambda p: tavelo.BollingerBands(p, 2.0), 4),
]


@pytest.mark.parametrize("period", [1, 2, 3, 14])
@pytest.mark.parametrize("name, build, width", SINGLE, ids=[s[0] for s in SINGLE])
def test_single_series_windows(name, build, width, period):
    xs = hard_series(lap=max(period, 2)) * 2
    args = [(x,) for x in xs]
    n = len(xs)
    check_batch_equals_update(lambda: build(period), args, lambda a, b: (xs[a:b],), width,
                              splits=(0.25, 0.5, 0.77))
    check_after_updates(lambda: build(period), args, lambda a, b: (xs[a:b],), width,
                        cuts=(1, period, period + 1, n // 3))
