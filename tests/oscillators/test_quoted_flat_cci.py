"""CCI, StochasticCCI and ADAPTIVECCI on windows whose bars tie as quoted.

A window is flat when the exact h + l + c of its bars lie within three units
in the last place of its largest price in magnitude: for quotes of up to 14
significant digits, exactly when the quoted sums are all equal, however the
doubles' sums and typical prices came out. There CCI answers 0.0 and
StochasticCCI takes that 0.0 as its CCI value (50.0 once its CCI values are
all 0.0). ADAPTIVECCI counts no volatility there (the slow smoothing constant)
and answers 0.0 where 3 x its adaptive mean stays within the band with the
window's sums. Other windows answer the formula, which the quotes' own CCI
bounds. The tables: tick walks where most bars keep the quoted sum of the bar
before (see quoted_bars)."""
import math
import random
from decimal import Decimal
from fractions import Fraction

import pytest

import tavelo
from harness import bits, check_batch_equals_update
from quoted_bars import (CENTS, CRYPTO8, FX5, LEVELS, NEAR, NOT_PINNED, SPREAD,
                         adaptive_cci_reference, band_flat, columns, exact_sum, quoted_bars,
                         quoted_flat, quoted_sum, sign, typical)

MARKETS = [FX5, CENTS, CRYPTO8, NEAR[0], NEAR[3], LEVELS[2], LEVELS[3], SPREAD]
PERIODS = [2, 3, 5, 14]
CASES = [(m, p) for m in MARKETS for p in PERIODS]
IDS = [f"{m.name} n{p}" for m, p in CASES]


def flat_table(market, period, n=300, keep=None):
    """Runs of bars of one quoted sum, long beside the period."""
    keep = (0.85 if period < 10 else 0.95) if keep is None else keep
    return quoted_bars(market, 0.5, n=n, keep=keep, volumes=False)[0]


def hlc(bars):
    return columns(bars, (1, 2, 3))


def nan_to_none(xs):
    return [None if x != x else x for x in xs]


def quoted_cci(window):
    """CCI of the quotes' typical prices, exact."""
    tps = [Fraction(quoted_sum(b)) / 3 for b in window]
    n = len(tps)
    mean = sum(tps) / n
    md = sum(abs(t - mean) for t in tps) / n
    return (tps[-1] - mean) / (md * Fraction(3, 200))


def cci_tolerance(window, tick):
    """The typical prices carry a unit in the last place of the largest price
    each, against deviations of a third of a tick over n at least."""
    n = len(window)
    m = max(abs(p) for b in window for p in b[1:4])
    return 10 * n * n * math.ulp(m) / float(Decimal(tick))


@pytest.mark.parametrize("market, period", CASES, ids=IDS)
def test_cci_is_zero_exactly_on_quoted_flat_windows(market, period):
    bars = flat_table(market, period)
    got = tavelo.CCI(period).batch(*hlc(bars)).tolist()
    flats = kinds = 0
    for i in range(period - 1, len(bars)):
        window = bars[i - period + 1:i + 1]
        flat = quoted_flat(window)
        assert band_flat(window) == flat, i
        if flat:
            assert bits(got[i]) == bits(0.0), (i, got[i])
            flats += 1
            # Flat as quoted, neither in the doubles' exact sums nor in their
            # typical prices.
            kinds += (len({exact_sum(b) for b in window}) > 1
                      and len({typical(b) for b in window}) > 1)
        else:
            want = float(quoted_cci(window))
            tol = cci_tolerance(window, market.tick)
            assert abs(got[i] - want) <= tol * (1 + abs(want)), (i, got[i], want)
            if abs(want) > tol * (1 + abs(want)):
                assert got[i] != 0.0, i
    assert flats >= 10 and kinds >= 3


@pytest.mark.parametrize("market, period", CASES, ids=IDS)
def test_stochastic_cci_sees_the_flat_cci(market, period):
    bars = flat_table(market, period)
    cols = hlc(bars)
    cci = nan_to_none(tavelo.CCI(period).batch(*cols).tolist())
    got = nan_to_none(tavelo.StochasticCCI(period).batch(*cols).tolist())
    # From CCI's own answers: 50.0 where the last `period` are equal.
    want, held = [], []
    for v in cci:
        if v is not None:
            held = (held + [v])[-period:]
        if v is None or len(held) < period:
            want.append(None)
            continue
        lo, hi = min(held), max(held)
        want.append(50.0 if hi - lo == 0.0 else ((v - lo) / (hi - lo)) * 100.0)
    assert [None if g is None else bits(g) for g in got] == \
        [None if w is None else bits(w) for w in want]
    # Where the last `period` windows were all flat as quoted: 50.0.
    flat = [i >= period - 1 and quoted_flat(bars[i - period + 1:i + 1]) for i in range(len(bars))]
    runs = [i for i in range(2 * period - 2, len(bars)) if all(flat[i - period + 1:i + 1])]
    assert len(runs) >= 3
    assert all(got[i] == 50.0 for i in runs)


@pytest.mark.parametrize("market, period", CASES, ids=IDS)
def test_adaptive_cci_on_quoted_flat_windows(market, period):
    bars = flat_table(market, period)
    got = nan_to_none(tavelo.ADAPTIVECCI(period).batch(*hlc(bars)).tolist())
    want = adaptive_cci_reference(bars, period)
    seen = set()
    for i, (g, (w, _)) in enumerate(zip(got, want)):
        if w is None:
            assert g is None, i
        elif isinstance(w, tuple):
            # A flat window whose mean has not come within the band: the sign
            # of the newest typical price against the mean.
            assert w[0] == NOT_PINNED and sign(g) == w[1], (i, g, w)
            seen.add("flat, mean outside")
        else:
            assert bits(g) == bits(w), (i, g, w)
            seen.add("formula" if not band_flat(bars[i - period + 1:i + 1]) else "flat, 0.0")
    assert {"formula", "flat, mean outside"} <= seen


def zero_sum_bars(n, seed=0):
    """A spread quoted in cents whose high + low + close is 0 on every bar,
    the doubles' sums residues of their rounding either way: typical prices
    far below the prices in magnitude."""
    rng = random.Random(seed)
    bars = []
    while len(bars) < n:
        h, c = rng.randint(1, 9), rng.randint(-4, 4)
        l = -(h + c)
        if l <= c <= h:
            hq, lq, cq = h / 100.0, l / 100.0, c / 100.0
            bars.append((cq, hq, lq, cq, 1.0, 0))
    return bars


COLUMNS = [(m.name, lambda m=m: flat_table(m, 1, n=120, keep=1.0)) for m in MARKETS] + \
    [("spread of sum 0", lambda: zero_sum_bars(120))]


@pytest.mark.parametrize("make", [c[1] for c in COLUMNS], ids=[c[0] for c in COLUMNS])
def test_a_column_of_one_quoted_sum(make):
    # Every bar keeps the quoted h + l + c of the first, its doubles differing:
    # every window flat from the first, the mean within the band.
    bars = make()
    assert len({quoted_sum(b) for b in bars}) == 1 and len({exact_sum(b) for b in bars}) > 1
    cols = hlc(bars)
    for period in (2, 5, 14):
        assert nan_to_none(tavelo.CCI(period).batch(*cols).tolist())[period - 1:] == \
            [0.0] * (len(bars) - period + 1)
        assert nan_to_none(tavelo.StochasticCCI(period).batch(*cols).tolist())[2 * period - 2:] \
            == [50.0] * (len(bars) - 2 * period + 2)
        want = [w for w, _ in adaptive_cci_reference(bars, period)][period - 1:]
        assert want == [0.0] * len(want)
        assert nan_to_none(tavelo.ADAPTIVECCI(period).batch(*cols).tolist())[period - 1:] == want


@pytest.mark.parametrize("name", ["CCI", "StochasticCCI", "ADAPTIVECCI"])
@pytest.mark.parametrize("market", [FX5, NEAR[0], LEVELS[3]], ids=lambda m: m.name)
def test_batch_is_update(name, market):
    bars = flat_table(market, 3, n=700)
    for period in (3, 14):
        check_batch_equals_update(lambda: getattr(tavelo, name)(period), [(b,) for b in bars],
                                  lambda a, b: hlc(bars[a:b]), splits=(0.3, 0.61))
