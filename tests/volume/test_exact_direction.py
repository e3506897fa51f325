"""A bar's direction from the exact sum of its high, low and close against the
bar before's: MFI's flows and KVO's trend. Decimal prices make the rounded
sums lie both ways: two bars whose h + l + c are exactly equal can round a
unit in the last place apart, and two whose exact sums differ can round to the
same typical price. An exact tie brings no flow and keeps the trend; an exact
rise or fall counts however the rounded prices compare. The flow itself stays
the rounded typical price times the volume."""
import random
from fractions import Fraction

import pytest

import tavelo
from harness import check_batch_equals_update
from level_rows import PRELUDE, run_at_level


def exact_sum(bar):
    return Fraction(bar[1]) + Fraction(bar[2]) + Fraction(bar[3])


def typical(bar):
    return ((bar[1] + bar[2]) + bar[3]) / 3.0


def candle(h, l, c, v=1.0):
    return (c, h, l, c, v, 0)


# (earlier bar, later bar, sign of the later exact sum against the earlier).
TIE_ROUNDED_APART = (candle(1.11809, 1.1173, 1.11783), candle(1.11832, 1.11715, 1.11775), 0)
APART_ROUNDED_TIE = [
    (candle(1.11766, 1.11744, 1.11752), candle(1.11772, 1.11744, 1.11746), -1),
    (candle(1.11737, 1.11719, 1.11723), candle(1.11742, 1.11715, 1.11722), 1),
    (candle(1.11845, 1.11813, 1.11821), candle(1.11837, 1.11816, 1.11826), 1),
]
PAIRS = [TIE_ROUNDED_APART] + APART_ROUNDED_TIE


@pytest.mark.parametrize("before, bar, sign", PAIRS)
def test_pairs_round_against_their_exact_order(before, bar, sign):
    exact = exact_sum(bar) - exact_sum(before)
    assert (exact > 0) - (exact < 0) == sign
    if sign == 0:
        assert typical(bar) != typical(before)
    else:
        assert typical(bar) == typical(before)


@pytest.mark.parametrize("before, bar, sign", PAIRS)
def test_mfi_of_one_change_follows_the_exact_order(before, bar, sign):
    # Period 1: 100 after a rise, 0 after a fall, 50 after no change.
    want = {1: 100.0, -1: 0.0, 0: 50.0}[sign]
    obj = tavelo.MFI(1)
    assert obj.update(before) is None
    assert obj.update(bar) == want
    cols = [[before[k], bar[k]] for k in (1, 2, 3, 4)]
    assert tavelo.MFI(1).batch(*cols).tolist()[1] == want


def five_decimal_bars(n, seed):
    """Candles on a grid of 1e-5 in a narrow band, so that many bars tie with
    the bar before in exact sum or in rounded typical price; runs of repeated
    bars and zero volumes."""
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


def exact_mfi(bars, period):
    """MFI with every direction from the exact sums and the window sums exact:
    the flows rounded as the class forms them."""
    out, flows = [None], []
    for prev, bar in zip(bars, bars[1:]):
        d = exact_sum(bar) - exact_sum(prev)
        raw = Fraction(typical(bar) * bar[4])
        flows.append((raw if d > 0 else Fraction(0), raw if d < 0 else Fraction(0)))
        window = flows[-period:]
        if len(window) < period:
            out.append(None)
            continue
        p, q = sum(f[0] for f in window), sum(f[1] for f in window)
        out.append((50.0 if p == 0 else 100.0) if q == 0 else float(100 - 100 / (1 + p / q)))
    return out


@pytest.mark.parametrize("period", [1, 3, 14, 70])
def test_mfi_against_exact_directions(period):
    bars = five_decimal_bars(1500, seed=period)
    # The column holds bars on which the rounded typical prices decide
    # otherwise, in both ways.
    ties = [(exact_sum(b) == exact_sum(p), typical(b) == typical(p))
            for p, b in zip(bars, bars[1:])]
    assert ties.count((True, False)) > 5 and ties.count((False, True)) > 5
    got = check_batch_equals_update(
        lambda: tavelo.MFI(period), [(b,) for b in bars],
        lambda a, b: tuple([bar[k] for bar in bars[a:b]] for k in (1, 2, 3, 4)),
        splits=(0.3, 0.5))
    want = exact_mfi(bars, period)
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


def test_kvo_trend_waits_for_an_exact_change_of_the_sum():
    # Bars whose exact h + l + c stays the first bar's while the rounded sums
    # differ: the trend never starts, and every volume force is 0.
    a, b, _ = TIE_ROUNDED_APART
    bars = [a, b, a, b, b, a, a, b]
    got = kvo_answers(bars)
    assert got[:3] == [None] * 3 and got[3:] == [0.0] * 5


@pytest.mark.parametrize("before, bar, sign", APART_ROUNDED_TIE)
def test_kvo_trend_follows_an_exact_change_the_rounding_hides(before, bar, sign):
    # The same bars with the later close one tick further the exact way (its
    # range unchanged), so that the rounded sums move too: every answer is
    # the same, the trend having turned at that bar in both.
    tick = sign * 1e-5
    moved = candle(bar[1], bar[2], bar[3] + tick)
    assert moved[2] <= moved[3] <= moved[1]
    assert (typical(moved) > typical(before)) == (sign > 0)
    # The trend at the earlier bar runs against the change, which turns it.
    low, high = candle(1.117, 1.1165, 1.1168, 5.0), candle(1.119, 1.1185, 1.1188, 7.0)
    start = [low, high] if sign > 0 else [high, low]
    after = [candle(1.1195, 1.119, 1.1192, 3.0), candle(1.117, 1.1165, 1.1168, 4.0)]
    tail = [candle(1.1175, 1.117, 1.1172, 2.0)]
    plain = kvo_answers(start + [before, bar] + after + tail)
    clear = kvo_answers(start + [before, moved] + after + tail)
    assert plain == clear
    cols = lambda bars: [[x[k] for x in bars] for k in (1, 2, 3, 4)]
    assert tavelo.KVO(2, 3).batch(*cols(start + [before, bar] + after + tail)).tolist()[-1] == \
        plain[-1]
