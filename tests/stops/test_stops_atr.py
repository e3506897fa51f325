"""The ATR-based stops: SuperTrend, AtrTrailingStop, VoltyStop, YoyoExit,
AtrRatchet, ChandelierExit and ChandeKrollStop against worked values and a
plain Python reference built on an independent Wilder ATR."""
import math
from fractions import Fraction

import pytest

import tavelo
from harness import bits
from stops_data import (HIGH_BELOW_OC, MAX_TEXT, MULT_TEXT, NAN, ZERO_TEXT, bar, candles,
                        hlc_bars, rows)

BARS = hlc_bars(candles(300, seed=21))


def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


def wilder_atr(bars, n):
    """ATR per bar (None while seeding): mean of the first n true ranges, then
    fma(atr, n - 1, tr) * (1 / n)."""
    out, pc, seed, atr = [], None, 0.0, None
    for b in bars:
        h, l, c = b[1], b[2], b[3]
        tr = h - l if pc is None else max(h - l, abs(h - pc), abs(l - pc))
        pc = c
        if atr is not None:
            atr = fma(atr, n - 1.0, tr) * (1.0 / n)
        else:
            seed += tr
            if sum(1 for _ in out) + 1 == n:
                atr = seed / n
        out.append(atr)
    return out


def supertrend_reference(bars, n, mult):
    out, bands = [], None
    for b, atr in zip(bars, wilder_atr(bars, n)):
        if atr is None:
            out.append(None)
            continue
        h, l, c = b[1], b[2], b[3]
        mid = (h + l) * 0.5
        bu, bl = mid + atr * mult, mid - atr * mult
        if bands is None:
            up, lo, d = bu, bl, 1.0
        else:
            pu, pl, pc, pd = bands
            up = bu if (bu < pu or pc > pu) else pu
            lo = bl if (bl > pl or pc < pl) else pl
            d = (1.0 if c > up else -1.0) if pd < 0 else (-1.0 if c < lo else 1.0)
        bands = (up, lo, c, d)
        out.append((lo if d > 0 else up, d))
    return out


def trailing_reference(bars, n, mult):
    out, ps, pc = [], None, None
    for b, atr in zip(bars, wilder_atr(bars, n)):
        if atr is None:
            out.append(None)
            continue
        c, loss = b[3], atr * mult
        if ps is None:
            s = c - loss
        elif c > ps:
            s = max(c - loss, ps) if pc > ps else c - loss
        else:
            s = min(c + loss, ps) if (c < ps and pc < ps) else c + loss
        ps, pc = s, c
        out.append(s)
    return out


def volty_reference(bars, n, mult):
    out, e, long_ = [], None, True
    for b, atr in zip(bars, wilder_atr(bars, n)):
        if atr is None:
            out.append(None)
            continue
        c, loss = b[3], atr * mult
        if e is None:
            e, long_, s = c, True, c - loss
        elif long_:
            if e - loss > c:
                e, long_, s = c, False, c + loss
            else:
                e = max(e, c)
                s = e - loss
        else:
            if c > loss + e:
                e, long_, s = c, True, c - loss
            else:
                e = min(e, c)
                s = e + loss
        out.append(s)
    return out


def ratchet_reference(bars, n, start, inc):
    out, trend, stop = [], 0.0, 0.0
    for b, atr in zip(bars, wilder_atr(bars, n)):
        if atr is None:
            out.append(None)
            continue
        c = b[3]
        if trend == 0.0:
            trend, stop = 1.0, c - atr * start
        elif trend > 0:
            stop = stop + inc * atr
            if stop > c:
                trend, stop = -1.0, c + atr * start
        else:
            stop = stop - inc * atr
            if c > stop:
                trend, stop = 1.0, c - atr * start
        out.append((stop, trend))
    return out


def chandelier_reference(bars, n, mult):
    out = []
    for i, (b, atr) in enumerate(zip(bars, wilder_atr(bars, n))):
        if atr is None or i + 1 < n:
            out.append(None)
            continue
        w = bars[i + 1 - n:i + 1]
        loss = atr * mult
        out.append((max(x[1] for x in w) - loss, min(x[2] for x in w) + loss))
    return out


def kroll_reference(bars, n, mult, q):
    out, hs, ls = [], [], []
    for i, (b, atr) in enumerate(zip(bars, wilder_atr(bars, n))):
        if atr is None or i + 1 < n:
            out.append(None)
            continue
        w = bars[i + 1 - n:i + 1]
        loss = atr * mult
        hs.append(max(x[1] for x in w) - loss)
        ls.append(min(x[2] for x in w) + loss)
        out.append((min(ls[-q:]), max(hs[-q:])) if len(hs) >= q else None)
    return out


CASES = [
    ("SuperTrend", (10, 3.0), supertrend_reference),
    ("SuperTrend", (1, 0.5), supertrend_reference),
    ("AtrTrailingStop", (5, 1.0), trailing_reference),
    ("AtrTrailingStop", (14, 3.0), trailing_reference),
    ("VoltyStop", (4, 1.5), volty_reference),
    ("AtrRatchet", (5, 2.0, 0.3), ratchet_reference),
    ("AtrRatchet", (14, 4.0, 0.1), ratchet_reference),
    ("ChandelierExit", (22, 3.0), chandelier_reference),
    ("ChandelierExit", (1, 1.0), chandelier_reference),
    ("ChandeKrollStop", (10, 1.0, 9), kroll_reference),
    ("ChandeKrollStop", (2, 1.0, 1), kroll_reference),
]


@pytest.mark.parametrize("name,args,ref", CASES, ids=[f"{c[0]}{c[1]}" for c in CASES])
def test_matches_reference(name, args, ref):
    obj = getattr(tavelo, name)(*args)
    got = [obj.update(b) for b in BARS]
    assert got == ref(BARS, *args)


def test_supertrend_hand_values():
    s = tavelo.SuperTrend(3)
    bars = [bar(10.0, 8.0, 9.0), bar(12.0, 9.5, 11.0), bar(11.5, 10.0, 10.5)]
    assert s.update(bars[0]) is None and s.update(bars[1]) is None and not s.is_ready()
    atr = (2.0 + 3.0 + 1.5) / 3
    assert s.update(bars[2]) == (10.75 - 3.0 * atr, 1.0) and s.is_ready()
    one = tavelo.SuperTrend(1, 1.0)
    assert one.update(bar(10.0, 8.0, 9.0)) == (9.0 - 2.0, 1.0)


def test_supertrend_flat_and_strict_flip():
    s = tavelo.SuperTrend(2, 3.0)
    assert [s.update(bar(100.0, 100.0, 100.0)) for _ in range(5)][1:] == [(100.0, 1.0)] * 4
    # up at (11, 7); close 5 below 7 turns down; the upper band then only falls
    # (basic 6.5); a close equal to it stays down, one above it flips up and
    # answers the bar's final lower band (mid 6.255 - ATR 1.01).
    lead = [bar(10.0, 8.0, 9.0), bar(9.0, 5.0, 5.0), bar(6.0, 5.0, 5.5)]
    for last, want in [(bar(6.5, 6.0, 6.5), (6.5, -1.0)), (bar(6.51, 6.0, 6.51), (5.245, 1.0))]:
        s = tavelo.SuperTrend(1, 1.0)
        assert [s.update(b) for b in lead] == [(7.0, 1.0), (11.0, -1.0), (6.5, -1.0)]
        v, d = s.update(last)
        assert d == want[1] and math.isclose(v, want[0], rel_tol=1e-15)
        assert v == (6.51 + 6.0) * 0.5 - 1.0 * (6.51 - 5.5) if d > 0 else v == 6.5


def test_supertrend_batch_errors_and_continuation():
    bars = BARS[:6]
    h, l, c = [b[1] for b in bars], [b[2] for b in bars], [b[3] for b in bars]
    c[3] = h[3] + 1.0
    obj = tavelo.SuperTrend(2)
    with pytest.raises(ValueError) as e:
        obj.batch(h, l, c)
    assert str(e.value) == HIGH_BELOW_OC
    ref = tavelo.SuperTrend(2)
    for b in bars[:3]:
        ref.update(b)
    assert obj.update(bars[4]) == ref.update(bars[4])
    assert tavelo.SuperTrend().batch([], [], []).shape == (0, 2)


def test_atr_trailing_stop_hand_values():
    s = tavelo.AtrTrailingStop(1, 1.0)
    assert [s.update(bar(*b)) for b in [(10, 8, 9), (12, 9, 11), (11, 9, 9.5)]] == [7.0, 8.0, 8.0]
    # a close on the previous stop puts the stop above the close
    t = tavelo.AtrTrailingStop(1, 1.0)
    t.update(bar(10.0, 8.0, 9.0))               # stop 7
    assert t.update(bar(8.0, 7.0, 7.0)) == 7.0 + 2.0


def test_volty_stop_flip_is_strict():
    s = tavelo.VoltyStop(1, 1.0)
    s.update(bar(10.0, 8.0, 10.0))              # extreme 10, stop 8
    assert s.update(bar(10.0, 8.0, 8.0)) == 8.0   # close == extreme - loss (tr 2): stays long
    assert s.update(bar(8.0, 6.0, 6.0)) == 6.0 + 2.0  # 10 - 2 > 6: short at close + loss


def test_yoyo_exit_freezes_and_reenters():
    y = tavelo.YoyoExit(1, 1.0)
    assert y.in_trade is True
    assert y.update(bar(10.0, 9.0, 10.0)) == 9.0
    assert y.update(bar(11.0, 10.0, 11.0)) == 10.0
    assert y.update(bar(10.0, 9.0, 9.5)) == 10.0 and y.in_trade is False
    assert y.update(bar(10.0, 9.5, 10.0)) == 10.0 and y.in_trade is False
    # loss 1 (tr = high - previous close... ): close 11 = stop + loss does not re-enter
    assert y.update(bar(11.0, 10.0, 11.0)) == 10.0 and y.in_trade is False
    assert y.update(bar(12.5, 11.5, 12.5)) == 12.5 - 1.5 and y.in_trade is True
    y.update(bar(10.0, 9.0, 9.0))
    assert y.in_trade is False
    y.reset()
    assert y.in_trade is True and not y.is_ready()


def test_atr_ratchet_flat_series():
    r = tavelo.AtrRatchet(3)
    out = [r.update(bar(100.0, 100.0, 100.0)) for _ in range(6)]
    assert out[:2] == [None, None] and out[2:] == [(100.0, 1.0)] * 4


def test_chandelier_and_kroll_edges():
    c = tavelo.ChandelierExit(1, 1.0)
    assert c.update(bar(10.0, 8.0, 9.0)) == (8.0, 10.0)
    k = tavelo.ChandeKrollStop(2, 1.0, 3)
    assert k.warmup_period() == 4
    out = [k.update(b) for b in BARS[:4]]
    assert out[:3] == [None] * 3 and out[3] is not None and k.is_ready()
    one = tavelo.ChandeKrollStop(2, 1.0, 1)
    atr = wilder_atr(BARS[:2], 2)[1]
    assert [one.update(b) for b in BARS[:2]][1] == (
        min(BARS[0][2], BARS[1][2]) + atr, max(BARS[0][1], BARS[1][1]) - atr)


ERRORS = [
    ("SuperTrend", (0, 0.0), MULT_TEXT), ("SuperTrend", (10, NAN), MULT_TEXT),
    ("SuperTrend", (10, -1.0), MULT_TEXT), ("SuperTrend", (0, 3.0), ZERO_TEXT),
    ("SuperTrend", (16_777_217, 3.0), MAX_TEXT),
    ("AtrTrailingStop", (0, math.inf), MULT_TEXT), ("AtrTrailingStop", (0, 1.0), ZERO_TEXT),
    ("VoltyStop", (16_777_217, 2.0), MAX_TEXT), ("YoyoExit", (0, 0.0), MULT_TEXT),
    ("AtrRatchet", (0, 4.0, 0.0), MULT_TEXT), ("AtrRatchet", (14, -4.0, 0.1), MULT_TEXT),
    ("AtrRatchet", (0, 4.0, 0.1), ZERO_TEXT),
    ("ChandelierExit", (0, 0.0), MULT_TEXT), ("ChandelierExit", (16_777_217, 3.0), MAX_TEXT),
    ("ChandeKrollStop", (0, 0.0, 0), MULT_TEXT), ("ChandeKrollStop", (0, 1.0, 0), ZERO_TEXT),
    ("ChandeKrollStop", (0, 1.0, 16_777_217), MAX_TEXT),
    ("ChandeKrollStop", (16_777_217, 1.0, 0), ZERO_TEXT),
]


@pytest.mark.parametrize("name,args,text", ERRORS)
def test_constructor_errors(name, args, text):
    with pytest.raises(ValueError) as e:
        getattr(tavelo, name)(*args)
    assert str(e.value) == text


def test_max_period_accepted():
    tavelo.SuperTrend(16_777_216, 1e-320)
