"""A bar's direction from its high, low and close against the bar before's:
MFI's flows and KVO's trend, on 5-decimal candles. Decimal prices make both
the rounded and the exact sums of the doubles lie: two bars whose quoted
h + l + c are equal can hold doubles whose exact sums differ by a unit in the
last place, or whose typical prices round a unit apart. Such bars tie (their
exact sums lie within 3 units in the last place of their largest price): no
flow, and the trend kept. A move of the quotes counts however the rounded
prices compare, beyond that band by its exact order. The flow itself stays
the rounded typical price times the volume."""
import random

import pytest

import tavelo
from harness import check_batch_equals_update
from level_rows import PRELUDE, run_at_level
from quoted_bars import (band, directions, exact_direction, exact_sum, kvo_reference,
                         mfi_reference, quoted_direction, quoted_sum, rounded_direction, typical)


def candle(h, l, c, v=1.0):
    return (c, h, l, c, v, 0)


# (earlier bar, later bar, the sign of the later exact sum against the
# earlier): pairs of one quoted h + l + c.
TIE_ROUNDED_APART = (candle(1.11809, 1.1173, 1.11783), candle(1.11832, 1.11715, 1.11775), 0)
APART_ROUNDED_TIE = [
    (candle(1.11766, 1.11744, 1.11752), candle(1.11772, 1.11744, 1.11746), -1),
    (candle(1.11737, 1.11719, 1.11723), candle(1.11742, 1.11715, 1.11722), 1),
    (candle(1.11845, 1.11813, 1.11821), candle(1.11837, 1.11816, 1.11826), 1),
]
PAIRS = [TIE_ROUNDED_APART] + APART_ROUNDED_TIE


@pytest.mark.parametrize("before, bar, sign", PAIRS)
def test_pairs_tie_as_quoted_while_the_doubles_do_not(before, bar, sign):
    assert quoted_sum(bar) == quoted_sum(before)
    exact = exact_sum(bar) - exact_sum(before)
    assert (exact > 0) - (exact < 0) == sign and abs(exact) <= band([before, bar])
    if sign == 0:
        assert typical(bar) != typical(before)
    else:
        assert typical(bar) == typical(before)


@pytest.mark.parametrize("before, bar, sign", PAIRS)
def test_mfi_of_one_change_ties(before, bar, sign):
    # Period 1: 100 after a rise, 0 after a fall, 50 after no change.
    obj = tavelo.MFI(1)
    assert obj.update(before) is None
    assert obj.update(bar) == 50.0
    cols = [[before[k], bar[k]] for k in (1, 2, 3, 4)]
    assert tavelo.MFI(1).batch(*cols).tolist()[1] == 50.0


def five_decimal_bars(n, seed):
    """Candles on a grid of 1e-5 in a narrow band, so that many bars keep the
    quoted sum of the bar before; runs of repeated bars and zero volumes."""
    rng = random.Random(seed)
    bars, ticks = [], None
    for _ in range(n):
        v = float(rng.randint(0, 9) * 10)
        u = rng.random()
        if ticks and u < 0.15:
            bars.append(bars[-1][:4] + (v, 0))
            continue
        if ticks and u < 0.6:
            # The same sum of ticks as the bar before, spread otherwise.
            h, l, c = ticks
            d, e = rng.randint(-8, 8), rng.randint(-8, 8)
            h, l, c = h + d + max(e, 0), l - d + min(e, 0), c - e
            if not l <= c <= h:
                h, l, c = ticks
        else:
            c = rng.randint(111700, 111850)
            h, l = c + rng.randint(0, 30), c - rng.randint(0, 30)
        ticks = (h, l, c)
        bars.append((c / 1e5, h / 1e5, l / 1e5, c / 1e5, v, 0))
    return bars


@pytest.mark.parametrize("period", [1, 3, 14, 70])
def test_mfi_against_quoted_directions(period):
    bars = five_decimal_bars(1500, seed=period)
    # The column holds ties of the quotes that the exact sums and that the
    # rounded typical prices would break, and bars on which these two decide
    # otherwise, in both ways.
    quoted = directions(bars, quoted_direction)
    exact, rounded = directions(bars, exact_direction), directions(bars, rounded_direction)
    assert sum(q == 0 and e != 0 for q, e in zip(quoted, exact)) > 5
    assert sum(q == 0 and r != 0 for q, r in zip(quoted, rounded)) > 5
    assert sum(e == 0 and r != 0 for e, r in zip(exact, rounded)) > 5
    assert sum(e != 0 and r == 0 for e, r in zip(exact, rounded)) > 5
    got = check_batch_equals_update(
        lambda: tavelo.MFI(period), [(b,) for b in bars],
        lambda a, b: tuple([bar[k] for bar in bars[a:b]] for k in (1, 2, 3, 4)),
        splits=(0.3, 0.5))
    want = mfi_reference(bars, period, quoted)
    for i, (g, w) in enumerate(zip(got, want)):
        if w is None:
            assert g != g, f"bar {i}"
        else:
            assert g == pytest.approx(w, rel=1e-12, abs=1e-9), f"bar {i}"


LEVEL_SCRIPT = PRELUDE + r"""
import random
rng = random.Random(4)
bars = []
for _ in range(3000):
    c = rng.randint(111700, 111850)
    bars.append((c / 1e5, (c + rng.randint(0, 30)) / 1e5, (c - rng.randint(0, 30)) / 1e5,
                 c / 1e5, float(rng.randint(0, 9)), 0))
cols = [[b[k] for b in bars] for k in (1, 2, 3, 4)]
for p in (2, 14, 70):
    got = tavelo.MFI(p).batch(*cols)
    print(hashlib.sha256(got.tobytes()).hexdigest())
    ref = tavelo.MFI(p)
    print(all(bits(g) == bits(ref.update(b)) for g, b in zip(rows(got, 1), bars)))
"""


def test_mfi_same_bits_at_every_processor_level():
    lines = [run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)]
    assert lines[0] == lines[1] and len(lines[0]) == 6
    assert lines[0][1::2] == ["True"] * 3  # batch == update


def kvo_answers(bars, fast=2, slow=3):
    obj = tavelo.KVO(fast, slow)
    return [obj.update(b) for b in bars]


@pytest.mark.parametrize("before, bar, sign", PAIRS)
def test_kvo_trend_waits_for_a_quoted_change_of_the_sum(before, bar, sign):
    # Bars whose quoted h + l + c stays the first bar's while the doubles'
    # sums differ: the trend never starts, and every volume force is 0.
    bars = [before, bar, before, bar, bar, before, before, bar]
    got = kvo_answers(bars)
    assert got[:3] == [None] * 3 and got[3:] == [0.0] * 5


@pytest.mark.parametrize("before, bar, sign", PAIRS)
def test_kvo_trend_holds_through_a_quoted_tie(before, bar, sign):
    # The trend at the earlier bar runs against the way the doubles' exact
    # sums (or, where those tie, the rounded ones) of the pair move; the tie
    # keeps it. The later bar's close one tick further that way (its range
    # unchanged) is a move of the quotes, and turns it.
    way = sign or rounded_direction(bar, before)
    moved = candle(bar[1], bar[2], bar[3] + way * 1e-5)
    assert moved[2] <= moved[3] <= moved[1]
    low, high = candle(1.117, 1.1165, 1.1168, 5.0), candle(1.119, 1.1185, 1.1188, 7.0)
    start = [low, high] if way > 0 else [high, low]
    after = [candle(1.1195, 1.119, 1.1192, 3.0), candle(1.117, 1.1165, 1.1168, 4.0)]
    tail = [candle(1.1175, 1.117, 1.1172, 2.0)]
    cols = lambda bars: [[x[k] for x in bars] for k in (1, 2, 3, 4)]
    answers = {}
    for name, later in (("tie", bar), ("move", moved)):
        bars = start + [before, later] + after + tail
        quoted = directions(bars, quoted_direction)
        assert quoted[len(start)] == (0 if name == "tie" else way)
        got = kvo_answers(bars)
        assert got == kvo_reference(bars, 2, 3, quoted)
        assert tavelo.KVO(2, 3).batch(*cols(bars)).tolist()[-1] == got[-1]
        answers[name] = got
    # Taking the doubles' order at the tie would have turned the trend.
    bars = start + [before, bar] + after + tail
    broken = [quoted_direction(b, p) or (sign or rounded_direction(b, p))
              for p, b in zip(bars, bars[1:])]
    assert answers["tie"] != kvo_reference(bars, 2, 3, broken)
    assert answers["tie"] != answers["move"]


@pytest.mark.parametrize("odd", [(), (300, 301, 777)])
def test_kvo_batch_is_update_on_ties_and_odd_bars(odd):
    # A column past several chunks with exact ties both ways; the odd bars
    # (a zero low, then a huge high) leave the sums' tails to the general
    # order, in the chunk they fall in.
    bars = five_decimal_bars(1100, seed=9)
    for i in odd:
        c, h, l, _, v, t = bars[i]
        bars[i] = (c, h * 1e300 if i % 2 else h, 0.0 if i % 2 == 0 else l, c, v, t)
    check_batch_equals_update(
        lambda: tavelo.KVO(3, 7), [(b,) for b in bars],
        lambda a, b: tuple([bar[k] for bar in bars[a:b]] for k in (1, 2, 3, 4)),
        splits=(0.27, 0.5))
