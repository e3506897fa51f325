"""A bar's direction against the bar before as its quotes give it: MFI's flows
and KVO's trend.

Each price is the double nearest a decimal quote, so two bars whose quoted
h + l + c are equal can hold doubles whose exact sums differ by a unit in the
last place, and whose rounded typical prices differ too. Two bars tie where
their exact sums lie within three units in the last place of the largest of
their six prices in magnitude; beyond that band the exact order decides (and
where a rounded sum (h + l) + c is not finite, the rounded sums' order). For
quotes of up to 14 significant digits that is the quotes' own order, checked
against Decimal sums of the quotes on tables of tick walks: 5-decimal FX,
cents, 8-decimal crypto, bars across powers of two and of ten, levels from
1e-300 to 1e300, negative prices, a spread about zero, and 0 to 99 % repeated
closes. A tie brings no flow to MFI and keeps KVO's trend. Prices of 15 to 17
digits follow the band itself: a real move of up to 6 units in the last place
of the smaller prices can fall inside it."""
import functools
import math
import random
from decimal import Decimal

import pytest

import tavelo
from harness import check_batch_equals_update
from level_rows import PRELUDE, run_at_level
from quoted_bars import (MFI1_DIRECTION, SPREAD, TABLES, band, band_direction, columns,
                         directions, exact_direction, exact_sum, kvo_reference, mfi_reference,
                         quoted_bars, quoted_direction, rounded_direction, significant_digits,
                         table_id, typical)

IDS = [table_id(t) for t in TABLES]


@functools.lru_cache(maxsize=None)
def table(index):
    """A table's bars, ticks and quoted directions."""
    market, repeat = TABLES[index]
    bars, ticks = quoted_bars(market, repeat)
    return bars, ticks, directions(bars, quoted_direction)


def mfi1_directions(bars):
    """The directions MFI(1) shows, batch and update alike."""
    got = tavelo.MFI(1).batch(*columns(bars)).tolist()
    obj = tavelo.MFI(1)
    assert [obj.update(b) for b in bars][1:] == got[1:]
    return [MFI1_DIRECTION.get(g, g) for g in got[1:]]


# ---- directions, bar by bar


@pytest.mark.parametrize("index", range(len(TABLES)), ids=IDS)
def test_directions_are_the_quotes_order(index):
    bars, ticks, quoted = table(index)
    market = TABLES[index][0]
    assert max(significant_digits(k, market.tick) for t in ticks for k in t) <= 14
    # repr gives each quote back, and the band gives the quotes' order.
    assert all(Decimal(repr(x)) == Decimal(k) * Decimal(market.tick)
               for b, t in zip(bars, ticks) for x, k in zip(b[1:4], t))
    assert directions(bars, band_direction) == quoted
    # The table holds ties of the quotes that the doubles' exact sums miss,
    # and ones their rounded typical prices miss.
    exact, rounded = directions(bars, exact_direction), directions(bars, rounded_direction)
    assert sum(q == 0 and e != 0 for q, e in zip(quoted, exact)) >= 10
    assert sum(q == 0 and r != 0 for q, r in zip(quoted, rounded)) >= 5
    assert mfi1_directions(bars) == quoted


@functools.lru_cache(maxsize=None)
def disagreeing_pairs():
    """From the tables, the consecutive bars that tie as quoted while the
    doubles' exact sums or their rounded typical prices do not, by kind.
    Where the quotes move, both go with them."""
    kinds = {}
    for index in range(len(TABLES)):
        bars, _, quoted = table(index)
        for i, q in enumerate(quoted):
            before, bar = bars[i], bars[i + 1]
            e, r = exact_direction(bar, before), rounded_direction(bar, before)
            if q != 0:
                assert e == r == q, (before, bar)
                continue
            kind = (None if e == r == 0 else
                    "exact apart, rounded tie" if r == 0 else
                    "exact tie, rounded apart" if e == 0 else
                    "exact and rounded apart the same way" if e == r else
                    "exact and rounded apart, opposite ways")
            if kind:
                kinds.setdefault(kind, []).append((before, bar))
    return kinds


@pytest.mark.parametrize("kind", ["exact apart, rounded tie", "exact tie, rounded apart",
                                  "exact and rounded apart the same way",
                                  "exact and rounded apart, opposite ways"])
def test_quoted_ties_where_the_doubles_disagree(kind):
    # Every tie of the quotes that the exact or the rounded rule would break,
    # alone in a fresh object: no flow (50), update and batch.
    pairs = disagreeing_pairs()[kind]
    assert len(pairs) >= 5
    for before, bar in pairs:
        assert abs(exact_sum(bar) - exact_sum(before)) <= band([before, bar])
        obj = tavelo.MFI(1)
        assert obj.update(before) is None and obj.update(bar) == 50.0
        assert tavelo.MFI(1).batch(*columns([before, bar])).tolist()[1] == 50.0


def test_the_smallest_case():
    # Bar 1 ties bar 0 as quoted (3.52026 both) and bar 2 is lower: one down
    # flow in the window.
    high, low, close = [1.17402, 1.17392, 1.173], [1.17312, 1.17253, 1.172], \
        [1.17312, 1.17381, 1.1725]
    volume = [100.0] * 3
    assert tavelo.MFI(2).batch(high, low, close, volume)[-1] == 0.0
    assert tavelo.MFI(1).batch(high, low, close, volume).tolist()[1:] == [50.0, 0.0]
    obj = tavelo.MFI(2)
    assert [obj.update((c, h, l, c, v, 0)) for h, l, c, v in zip(high, low, close, volume)] == \
        [None, None, 0.0]


# ---- MFI and KVO over the tables


@pytest.mark.parametrize("index", range(len(TABLES)), ids=IDS)
def test_mfi_and_kvo_against_the_quotes(index):
    bars, _, quoted = table(index)
    cols = columns(bars)
    for period in (2, 3, 14):
        got = tavelo.MFI(period).batch(*cols).tolist()
        want = mfi_reference(bars, period, quoted)
        for i, (g, w) in enumerate(zip(got, want)):
            if w is None:
                assert g != g, i
            elif w in (0.0, 50.0, 100.0):
                assert g == w, (period, i)
            else:
                assert g == pytest.approx(w, rel=1e-12, abs=1e-9), (period, i)
    # The trend carries from bar to bar: the same bits as KVO's own steps
    # with the quotes' directions.
    for fast, slow in ((2, 3), (34, 55)):
        got = tavelo.KVO(fast, slow).batch(*cols).tolist()
        want = kvo_reference(bars, fast, slow, quoted)
        assert [None if g != g else g for g in got] == want, (fast, slow)


SOME = [i for i, name in enumerate(IDS) if name.endswith("z99") or name in (
    "fx5 1.17 z0", "near 1 z50", "level 1e6 (14 digits) z50", "negative -5 z50",
    "level 1e300 z50")]


@pytest.mark.parametrize("index", SOME, ids=[IDS[i] for i in SOME])
def test_batch_is_update_on_the_tables(index):
    bars = table(index)[0]
    for make in (lambda: tavelo.MFI(3), lambda: tavelo.MFI(14), lambda: tavelo.KVO(2, 5)):
        check_batch_equals_update(make, [(b,) for b in bars],
                                  lambda a, b: columns(bars[a:b]), splits=(0.3, 0.64))


@pytest.mark.parametrize("repeat", [0.5, 0.99])
def test_a_spread_about_zero(repeat):
    # Prices of both signs (the band is that of the largest in magnitude),
    # typical prices and flows of both signs and 0: MFI(1) shows a direction
    # wherever the flow is not 0, KVO's trend carries them all.
    bars = quoted_bars(SPREAD, repeat, n=600)[0]
    quoted = directions(bars, quoted_direction)
    assert directions(bars, band_direction) == quoted
    assert sum(q == 0 and e != 0 for q, e in zip(quoted, directions(bars, exact_direction))) > 50
    shown = mfi1_directions(bars)
    seen = [(g, q) for g, q, b in zip(shown, quoted, bars[1:]) if typical(b) != 0.0]
    assert len(seen) > 500 and all(g == q for g, q in seen)
    got = tavelo.KVO(2, 5).batch(*columns(bars)).tolist()
    assert [None if g != g else g for g in got] == kvo_reference(bars, 2, 5, quoted)


def test_kvo_trend_waits_for_a_quoted_change():
    # Bars of one quoted h + l + c (3.35322) whose doubles' exact sums and
    # typical prices differ: the trend never starts, every volume force is 0.
    a = (1.11783, 1.11809, 1.1173, 1.11783, 1.0, 0)
    b = (1.11775, 1.11832, 1.11715, 1.11775, 1.0, 0)
    c = (1.1179, 1.1179, 1.11742, 1.1179, 2.0, 0)
    bars = [a, b, c, a, c, b, b, a]
    assert len({exact_sum(x) for x in bars}) == 2 and len({typical(x) for x in bars}) == 3
    assert directions(bars, quoted_direction) == [0] * 7
    obj = tavelo.KVO(2, 3)
    assert [obj.update(x) for x in bars] == [None] * 3 + [0.0] * 5
    assert tavelo.KVO(2, 3).batch(*columns(bars)).tolist()[3:] == [0.0] * 5


# ---- both processor levels

# MFI and KVO take the volume; the CCI family high, low and close.
LEVEL_SCRIPT = PRELUDE + r"""
from quoted_bars import TABLES, columns, quoted_bars
CLASSES = [(tavelo.MFI, (2,)), (tavelo.MFI, (14,)), (tavelo.KVO, (2, 5)), (tavelo.KVO, (34, 55)),
           (tavelo.CCI, (3,)), (tavelo.CCI, (20,)), (tavelo.StochasticCCI, (3,)),
           (tavelo.ADAPTIVECCI, (3,))]
for market, repeat in TABLES:
    for keep in (0.25, 0.85):
        bars, _ = quoted_bars(market, repeat, n=400, keep=keep)
        for cls, args in CLASSES:
            fields = (1, 2, 3, 4) if cls in (tavelo.MFI, tavelo.KVO) else (1, 2, 3)
            got = cls(*args).batch(*columns(bars, fields))
            obj = cls(*args)
            same = all(bits(g) == bits(obj.update(b)) for g, b in zip(rows(got, 1), bars))
            print(hashlib.sha256(got.tobytes()).hexdigest(), same)
"""


def test_same_bits_at_both_processor_levels():
    # Level 2 caps nothing: the processor's own level.
    lines = [run_at_level(LEVEL_SCRIPT, level) for level in (0, 2)]
    assert lines[0] == lines[1] and len(lines[0]) == len(TABLES) * 2 * 8
    assert all(line.endswith(" True") for line in lines[0])  # batch == update


# ---- prices of 15 to 17 significant digits: the band itself

U = 2.0 ** -52  # a unit in the last place in [1, 2)


def candle(h, l, c, v=100.0):
    return (c, h, l, c, v, 0)


def nudged(x, k):
    """x moved by k units in its last place."""
    for _ in range(abs(k)):
        x = math.nextafter(x, math.copysign(math.inf, k))
    return x


# (what, bar before, bar, direction)
BAND_CASES = [
    ("3 ulps of the close in one binade", candle(1.9, 1.5, 1.75),
     candle(1.9, 1.5, nudged(1.75, 3)), 0),
    ("4 ulps of the close in one binade", candle(1.9, 1.5, 1.75),
     candle(1.9, 1.5, nudged(1.75, 4)), 1),
    ("-4 ulps spread over high and low", candle(1.9, 1.5, 1.75),
     candle(nudged(1.9, -2), nudged(1.5, -2), 1.75), -1),
    ("ulps that cancel", candle(1.9, 1.5, 1.75), candle(nudged(1.9, 5), 1.5, nudged(1.75, -5)), 0),
    # Under a high of 2 the band is three of its units, six of the close's.
    ("4 ulps of the close under a high of 2", candle(2.0, 1.5, 1.75),
     candle(2.0, 1.5, nudged(1.75, 4)), 0),
    ("6 ulps of the close under a high of 2", candle(2.0, 1.5, 1.75),
     candle(2.0, 1.5, nudged(1.75, 6)), 0),
    ("7 ulps of the close under a high of 2", candle(2.0, 1.5, 1.75),
     candle(2.0, 1.5, nudged(1.75, 7)), 1),
    ("-7 ulps", candle(2.0, 1.5, 1.75), candle(2.0, 1.5, nudged(1.75, -7)), -1),
    ("the high crosses 2", candle(nudged(2.0, -1), 1.5, 1.75), candle(2.0, 1.5, 1.75), 0),
    ("negative prices, 3 ulps", candle(-1.5, -1.9, -1.75), candle(-1.5, -1.9, nudged(-1.75, 3)), 0),
    ("negative prices, -4 ulps", candle(-1.5, -1.9, -1.75), candle(-1.5, -1.9, nudged(-1.75, -4)),
     -1),
    ("zeros", candle(0.0, 0.0, 0.0), candle(0.0, -0.0, 0.0), 0),
    # Three units of the smallest subnormal: the band, and a flow MFI shows.
    ("the smallest subnormal after zeros", candle(0.0, 0.0, 0.0),
     candle(5e-324, 5e-324, 5e-324), 0),
    ("a sum past the largest double", candle(1e308, 1e307, 5e307),
     candle(1.7e308, 1e308, 1.2e308), 1),
    ("back below it", candle(1.7e308, 1e308, 1.2e308), candle(1e308, 1e307, 5e307), -1),
    ("two infinite sums", candle(1.7e308, 1e308, 1.2e308), candle(1.7e308, 1.6e308, 1.6e308), 0),
    ("near the largest double, 3 ulps of the high", candle(1.5e308, 1e307, 1e307),
     candle(nudged(1.5e308, 3), 1e307, 1e307), 0),
    ("near the largest double, 4 ulps of the high", candle(1.5e308, 1e307, 1e307),
     candle(nudged(1.5e308, 4), 1e307, 1e307), 1),
]


@pytest.mark.parametrize("before, bar, want", [c[1:] for c in BAND_CASES],
                         ids=[c[0] for c in BAND_CASES])
def test_band_cases(before, bar, want):
    assert band_direction(bar, before) == want
    assert mfi1_directions([before, bar]) == [want]


def full_digit_bars(n, level, seed):
    """A random walk of doubles (full 17 digits) where half the bars move
    each price of the bar before by up to 4 units in its last place: sums
    inside the band, on its edge and just past it."""
    rng = random.Random(seed)
    bars, c = [], level
    for _ in range(n):
        if bars and rng.random() < 0.5:
            _, ph, pl, pc, _, _ = bars[-1]
            h, l, c = (nudged(x, rng.randint(-4, 4)) for x in (ph, pl, pc))
            if not l <= c <= h:
                h, l, c = ph, pl, pc
        else:
            c = c + rng.gauss(0.0, 1e-4) * abs(level)
            h = c + abs(rng.gauss(0.0, 1e-4) * level) + 64 * math.ulp(c)
            l = c - abs(rng.gauss(0.0, 1e-4) * level) - 64 * math.ulp(c)
        bars.append(candle(h, l, c, float(rng.randint(1, 9))))
    return bars


@pytest.mark.parametrize("level", [1.17, 2.0 - 3e-4, 1000.0, -7.77])
def test_full_digit_prices_follow_the_band(level):
    bars = full_digit_bars(600, level, seed=str(level))
    want = directions(bars, band_direction)
    diffs = [exact_sum(b) - exact_sum(p) for p, b in zip(bars, bars[1:])]
    bands = [band([p, b]) for p, b in zip(bars, bars[1:])]
    # Moves inside the band and just past it, both ways.
    assert sum(0 < abs(d) <= t for d, t in zip(diffs, bands)) > 20
    assert sum(t < d <= 3 * t for d, t in zip(diffs, bands)) > 10
    assert sum(-3 * t <= d < -t for d, t in zip(diffs, bands)) > 10
    assert mfi1_directions(bars) == want
    cols = columns(bars)
    got = tavelo.KVO(3, 7).batch(*cols).tolist()
    assert [None if g != g else g for g in got] == kvo_reference(bars, 3, 7, want)
    check_batch_equals_update(lambda: tavelo.MFI(5), [(b,) for b in bars],
                              lambda a, b: columns(bars[a:b]), splits=(0.4,))
