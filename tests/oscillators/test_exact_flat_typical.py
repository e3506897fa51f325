"""A window of bars whose exact h + l + c are all equal is flat, even where
the rounded typical prices ((h + l) + c) / 3 differ by a unit in the last
place: CCI answers 0 there (so StochasticCCI sees a flat CCI), and ADAPTIVECCI
steps as over copies of the newest typical price."""
import random
from fractions import Fraction

import pytest

import tavelo
from harness import check_batch_equals_update

# Two bars of one exact h + l + c whose typical prices round apart.
A = (1.11809, 1.11809, 1.1173, 1.11783, 1.0, 0)
B = (1.11832, 1.11832, 1.11715, 1.11775, 1.0, 0)


def exact_sum(bar):
    return Fraction(bar[1]) + Fraction(bar[2]) + Fraction(bar[3])


def typical(bar):
    return ((bar[1] + bar[2]) + bar[3]) / 3.0


def columns(bars):
    return tuple([b[k] for b in bars] for k in (1, 2, 3))


def test_the_pair_ties_exactly_and_rounds_apart():
    assert exact_sum(A) == exact_sum(B) and typical(A) != typical(B)


@pytest.mark.parametrize("first, second", [(A, B), (B, A)])
@pytest.mark.parametrize("name, want", [("CCI", [0.0] * 5), ("StochasticCCI", [50.0] * 4),
                                        ("ADAPTIVECCI", None)])
def test_the_pair_either_way_round_is_flat(first, second, name, want):
    bars = [first, second] * 3
    obj = getattr(tavelo, name)(2)
    got = [obj.update(b) for b in bars]
    batch = getattr(tavelo, name)(2).batch(*columns(bars)).tolist()
    assert [g for g in got if g is not None] == [b for b in batch if b == b]
    if want is not None:
        assert [g for g in got if g is not None] == want
    else:
        # The first window is flat: the mean is its newest price, the index 0.
        assert got[1] == 0.0


def tied_bars(n, seed):
    """Five-decimal candles where most bars keep the exact sum of ticks of the
    bar before, spread otherwise, with now and then a new level."""
    rng = random.Random(seed)
    bars, ticks = [], None
    for _ in range(n):
        if ticks and rng.random() < 0.85:
            h, l, c = ticks
            d, e = rng.randint(-8, 8), rng.randint(-8, 8)
            h, l, c = h + d + max(e, 0), l - d + min(e, 0), c - e
            if not l <= c <= h:
                h, l, c = ticks
        else:
            c = rng.randint(111700, 111850)
            h, l = c + rng.randint(0, 30), c - rng.randint(0, 30)
        ticks = (h, l, c)
        bars.append((c / 1e5, h / 1e5, l / 1e5, c / 1e5, 1.0, 0))
    return bars


@pytest.mark.parametrize("period", [2, 3, 5])
def test_cci_is_zero_exactly_where_the_exact_window_is_flat(period):
    bars = tied_bars(700, seed=period)
    sums = [exact_sum(b) for b in bars]
    tps = [typical(b) for b in bars]
    flat = [i >= period - 1 and len(set(sums[i - period + 1:i + 1])) == 1
            for i in range(len(bars))]
    rounded_apart = [f and len(set(tps[i - period + 1:i + 1])) > 1 for i, f in enumerate(flat)]
    assert sum(rounded_apart) > 10
    for name in ("CCI", "StochasticCCI", "ADAPTIVECCI"):
        got = check_batch_equals_update(
            lambda: getattr(tavelo, name)(period), [(b,) for b in bars],
            lambda a, b: columns(bars[a:b]), splits=(0.3, 0.61))
        if name == "CCI":
            assert all(g == 0.0 for g, f in zip(got, flat) if f)
