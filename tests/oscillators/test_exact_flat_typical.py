"""A window of bars of one quoted h + l + c is flat, even where the doubles'
exact sums differ by a unit in the last place (they lie within 3 units in the
last place of the window's largest price) or the rounded typical prices
((h + l) + c) / 3 do: CCI answers 0 there (so StochasticCCI sees a flat CCI),
and ADAPTIVECCI, its adaptive mean within that band too, answers 0."""
import random

import pytest

import tavelo
from harness import check_batch_equals_update
from quoted_bars import adaptive_cci_reference, band_flat, exact_sum, quoted_flat, typical

# Pairs of bars of one quoted h + l + c: one exact sum whose typical prices
# round apart, and exact sums a unit in the last place apart.
A = (1.11809, 1.11809, 1.1173, 1.11783, 1.0, 0)
B = (1.11832, 1.11832, 1.11715, 1.11775, 1.0, 0)
C = (1.11766, 1.11766, 1.11744, 1.11752, 1.0, 0)
D = (1.11772, 1.11772, 1.11744, 1.11746, 1.0, 0)
PAIRS = [(A, B), (B, A), (C, D), (D, C)]


def columns(bars):
    return tuple([b[k] for b in bars] for k in (1, 2, 3))


def test_the_pairs_tie_as_quoted_but_not_as_doubles():
    assert exact_sum(A) == exact_sum(B) and typical(A) != typical(B)
    assert exact_sum(C) != exact_sum(D)
    assert all(quoted_flat(p) and band_flat(p) for p in PAIRS)


@pytest.mark.parametrize("first, second", PAIRS)
@pytest.mark.parametrize("name, want", [("CCI", [0.0] * 5), ("StochasticCCI", [50.0] * 4),
                                        ("ADAPTIVECCI", [0.0] * 5)])
def test_the_pair_either_way_round_is_flat(first, second, name, want):
    bars = [first, second] * 3
    obj = getattr(tavelo, name)(2)
    got = [obj.update(b) for b in bars]
    batch = getattr(tavelo, name)(2).batch(*columns(bars)).tolist()
    assert [g for g in got if g is not None] == [b for b in batch if b == b]
    assert [g for g in got if g is not None] == want
    if name == "ADAPTIVECCI":
        # The first window is flat: the mean its newest price, within the band.
        assert [w for w, _ in adaptive_cci_reference(bars, 2)][1:] == want


def tied_bars(n, seed):
    """Five-decimal candles where most bars keep the quoted sum of the bar
    before, spread otherwise, with now and then a new level."""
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
def test_cci_is_zero_exactly_where_the_quoted_window_is_flat(period):
    bars = tied_bars(700, seed=period)
    sums = [exact_sum(b) for b in bars]
    tps = [typical(b) for b in bars]
    flat = [i >= period - 1 and quoted_flat(bars[i - period + 1:i + 1])
            for i in range(len(bars))]
    assert flat == [i >= period - 1 and band_flat(bars[i - period + 1:i + 1])
                    for i in range(len(bars))]
    # Flat windows whose typical prices round apart, and ones whose exact
    # sums differ.
    rounded_apart = [f and len(set(tps[i - period + 1:i + 1])) > 1 for i, f in enumerate(flat)]
    exact_apart = [f and len(set(sums[i - period + 1:i + 1])) > 1 for i, f in enumerate(flat)]
    assert sum(rounded_apart) > 10 and sum(exact_apart) > 10
    for name in ("CCI", "StochasticCCI", "ADAPTIVECCI"):
        got = check_batch_equals_update(
            lambda: getattr(tavelo, name)(period), [(b,) for b in bars],
            lambda a, b: columns(bars[a:b]), splits=(0.3, 0.61))
        if name == "CCI":
            assert all(g == 0.0 for g, f in zip(got, flat) if f)
