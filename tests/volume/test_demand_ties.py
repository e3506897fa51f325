"""DemandIndex on quoted prices: two bars whose quoted c + c + h + l are equal
show no price change, though the doubles' sums differ in the last place.

A bar's demand price is ((c + c) + (h + l)) / 4. Where two bars tie as quoted,
the relative change r of their doubles is a residue of about 1e-16 of either
sign, which picks a buying or a selling side and leaves the index a residue
where it is 0. Within 4 units in the last place of the largest of the two
bars' prices (the doubled close is off its quote by up to a unit, the high and
the low by half a unit each, on each bar) the bars tie and r is 0; beyond it
r is the doubles' own. For quotes of up to 14 significant digits the two
agree with the quotes' sums."""
import math
from decimal import Decimal
from fractions import Fraction

import pytest

import tavelo
from harness import check_batch_equals_update
from quoted_bars import SPREAD, TABLES, _fma, columns, quote, quoted_bars, table_id


def demand_price(bar):
    return ((bar[3] + bar[3]) + (bar[1] + bar[2])) * 0.25


def quoted_tie(bar, before):
    q = lambda b: 2 * Decimal(repr(b[3])) + Decimal(repr(b[1])) + Decimal(repr(b[2]))
    return q(bar) == q(before)


def band_tie(bar, before):
    """The doubles' own rule: within 4 units in the last place of the largest price."""
    s = lambda b: 2 * Fraction(b[3]) + Fraction(b[1]) + Fraction(b[2])
    big = max(abs(x) for b in (bar, before) for x in b[1:4])
    return abs(s(bar) - s(before)) <= 4 * Fraction(math.ulp(big))


class _Seeded:
    """DemandIndex's averages: seeded by their first input, then alpha 2 / (n + 1)."""

    def __init__(self, n):
        self.alpha = 2.0 / (n + 1.0)
        self.one_minus = 1.0 - self.alpha
        self.value = None

    def step(self, x):
        self.value = x if self.value is None else _fma(self.alpha, x, self.one_minus * self.value)
        return self.value


def demand_reference(bars, period, tie):
    """DemandIndex's steps in floating point, the window sums exact, and r = 0
    where `tie` says two bars tie."""
    out, volumes, ranges = [], [], []
    buying, selling = _Seeded(period), _Seeded(period)
    last, prev = 0.0, None
    for bar in bars:
        volumes = (volumes + [bar[4]])[-period:]
        if prev is None:
            prev = bar
            out.append(None)
            continue
        ranges = (ranges + [max(bar[1], prev[1]) - min(bar[2], prev[2])])[-period:]
        before, prev = prev, bar
        if len(ranges) < period:
            out.append(None)
            continue
        p, pp = demand_price(bar), demand_price(before)
        ar = float(sum(map(Fraction, ranges)) / period)
        av = float(sum(map(Fraction, volumes)) / period)
        if 0.0 in (p, pp, ar, av):
            out.append(last)
            continue
        r = 0.0 if tie(bar, before) else (p - pp) / min(p, pp)
        vr = bar[4] / av
        x = min(abs(r) * ((p * 3.0) / ar), 88.0)
        q = vr / math.exp(x)
        bp, sp = (vr, q) if r > 0.0 else (q, vr)
        bp, sp = buying.step(bp), selling.step(sp)
        last = (1.0 - sp / bp) * 100.0 if bp > sp else (1.0 - bp / sp) * -100.0 if sp > bp else 0.0
        out.append(last)
    return out


def one_sum_bars(tick, level, n=300, seed=1):
    """Bars whose quoted c + c + h + l is 4 x level on every bar, their highs,
    lows and closes otherwise moving."""
    import random
    rng = random.Random(seed)
    bars = []
    for _ in range(n):
        j, s = rng.randint(-3, 3), rng.randint(0, 3)
        c, h = level + j, level + 3 * abs(j) + s + 1
        l = 4 * level - 2 * c - h
        v = float(rng.randint(1, 99) * 100)
        bars.append((quote(c, tick), quote(h, tick), quote(l, tick), quote(c, tick), v, 0))
    return bars


@pytest.mark.parametrize("tick, level", [("0.01", 10046), ("0.00001", 117300),
                                         ("0.00000001", 12000), ("0.001", 1000300),
                                         ("0.01", 30)])
@pytest.mark.parametrize("period", [2, 5, 10])
def test_bars_of_one_quoted_sum_answer_zero(tick, level, period):
    bars = one_sum_bars(tick, level)
    assert all(quoted_tie(b, a) for a, b in zip(bars, bars[1:]))
    got = tavelo.DemandIndex(period).batch(*columns(bars)).tolist()[period:]
    assert got == [0.0] * len(got)


@pytest.mark.parametrize("index", range(len(TABLES)), ids=[table_id(t) for t in TABLES])
def test_quoted_tables_against_the_quotes(index):
    market, repeat = TABLES[index]
    bars, _ = quoted_bars(market, repeat)
    pairs = list(zip(bars, bars[1:]))
    # The band gives the quotes' ties.
    assert [band_tie(b, a) for a, b in pairs] == [quoted_tie(b, a) for a, b in pairs]
    want = demand_reference(bars, 5, quoted_tie)
    got = tavelo.DemandIndex(5).batch(*columns(bars)).tolist()
    assert [math.isnan(g) for g in got] == [w is None for w in want]
    for g, w in zip(got, want):
        if w is not None:
            assert g == pytest.approx(w, rel=1e-9, abs=1e-9)


def test_the_tables_hold_ties_that_the_doubles_break():
    broken = 0
    for market, repeat in TABLES:
        bars, _ = quoted_bars(market, repeat)
        broken += sum(quoted_tie(b, a) and demand_price(a) != demand_price(b)
                      for a, b in zip(bars, bars[1:]))
    assert broken > 100


def test_a_spread_about_zero_and_update_equals_batch():
    # Negative prices: the rule on the doubles alone, update and batch alike.
    bars, _ = quoted_bars(SPREAD, 0.5)
    want = demand_reference(bars, 3, band_tie)
    got = check_batch_equals_update(lambda: tavelo.DemandIndex(3), [(b,) for b in bars],
                                    lambda i, j: columns(bars[i:j]))
    for g, w in zip(got, want):
        if w is not None:
            assert g == pytest.approx(w, rel=1e-9, abs=1e-9)


def test_a_move_of_a_tick_is_a_move():
    # One tick of the close in 14 significant digits is far beyond the band.
    a = (1.2345678901234, 1.2345678901240, 1.2345678901230, 1.2345678901234, 100.0, 0)
    b = (1.2345678901235, 1.2345678901240, 1.2345678901230, 1.2345678901235, 100.0, 0)
    assert not band_tie(b, a)
    bars = [a, b] * 4
    want = demand_reference(bars, 2, quoted_tie)
    got = tavelo.DemandIndex(2).batch(*columns(bars)).tolist()
    assert got[2:] == pytest.approx(want[2:], rel=1e-9)
    assert all(w != 0.0 for w in want[2:])
