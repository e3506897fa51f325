"""PSAR, SAREXT, Ichimoku, Alligator and Gator: the worked cases, constructor
checks and independent Python references of each step."""
import math

import numpy as np
import pytest

import tavelo
from harness import bits
from stops_data import (HIGH_BELOW_LOW, MAX_TEXT, MULT_TEXT, NAN, ZERO_TEXT, bar, candles,
                        hlc_bars, rows)

BARS = hlc_bars(candles(300, seed=4))


def sar_reference(bars, init_l, step_l, max_l, init_s, step_s, max_s, start=0.0, offset=0.0,
                  extended=False):
    """The stop-and-reverse rule written out plainly, bar by bar."""
    out, st = [], {}
    for h, l in ((b[1], b[2]) for b in bars):
        if "ph" not in st:
            st.update(ph=h, pl=l)
            out.append(None)
            continue
        if "sar" not in st:
            if extended and start != 0.0:
                falling, sar = start < 0, abs(start)
            else:
                up, down = h - st["ph"], st["pl"] - l
                falling = down > 0 and up < down
                sar = st["ph"] if falling else st["pl"]
            ext = l if falling else h
            af = (init_s if falling else init_l) if extended else init_l
            ph, pl, eh, el = h, l, h, l
            cand = sar
        else:
            falling, sar, ext, af = st["falling"], st["sar"], st["ext"], st["af"]
            ph, pl, eh, el = st["ph"], st["pl"], st["eh"], st["el"]
            cand = (ext - sar) * af + sar
            cand = max(cand, ph, eh) if falling else min(cand, pl, el)
        if not falling and l <= cand:
            s = max(ext, ph, h)
            sar = s + abs(s) * offset if extended else s
            ext, af, falling = l, init_s, True
        elif falling and h >= cand:
            s = min(ext, pl, l)
            sar = s - abs(s) * offset if extended else s
            ext, af, falling = h, init_l, False
        else:
            sar = cand
            if not falling and h > ext:
                ext, af = h, min(af + step_l, max_l)
            elif falling and l < ext:
                ext, af = l, min(af + step_s, max_s)
        st.update(falling=falling, sar=sar, ext=ext, af=af, eh=ph, el=pl, ph=h, pl=l)
        out.append(-sar if extended and falling else sar)
    return out


def same_answers(got, want):
    assert len(got) == len(want)
    for i, (g, w) in enumerate(zip(got, want)):
        if w is None:
            assert g is None, i
        else:
            assert bits(g) == bits(w), (i, g, w)


@pytest.mark.parametrize("args", [(0.02, 0.02, 0.2), (0.1, 0.05, 0.1), (0.01, 0.5, 0.3)])
def test_psar_matches_reference(args):
    obj = tavelo.PSAR(*args)
    same_answers([obj.update(b) for b in BARS], sar_reference(BARS, *args, *args))


@pytest.mark.parametrize("args", [
    (0.0, 0.0, 0.02, 0.02, 0.2, 0.02, 0.02, 0.2),
    (-120.0, 0.05, 0.01, 0.03, 0.25, 0.04, 0.01, 0.1),
    (95.0, 0.01, 0.02, 0.5, 0.2, 0.02, 0.02, 0.2),
])
def test_sarext_matches_reference(args):
    start, offset, il, sl, ml, is_, ss, ms = args
    obj = tavelo.SAREXT(*args)
    same_answers([obj.update(b) for b in BARS],
                 sar_reference(BARS, il, sl, ml, is_, ss, ms, start, offset, extended=True))


def test_sar_on_a_constant_series_flips_every_bar():
    ps, sx = tavelo.PSAR(), tavelo.SAREXT()
    b = bar(5.0, 5.0, 5.0)
    assert ps.update(b) is None and sx.update(b) is None and not ps.is_ready()
    got = [sx.update(b) for _ in range(6)]
    assert [ps.update(b) for _ in range(6)] == [5.0] * 6
    assert got == [-5.0, 5.0, -5.0, 5.0, -5.0, 5.0]
    assert ps.is_ready() and sx.is_ready()


def test_sar_start_bar_with_equal_moves_starts_rising():
    ps = tavelo.PSAR()
    ps.update(bar(10.0, 8.0, 9.0))
    # up and down moves both -0.5: rising, sar = the first low
    assert ps.update(bar(9.5, 8.5, 9.0)) == 8.0
    ps.reset()
    ps.update(bar(10.0, 8.0, 9.0))
    # moves of 1 each: rising at 8, but the low 7 touches it: falling at max(11, 11, 11)
    assert ps.update(bar(11.0, 7.0, 9.0)) == 11.0


def test_sarext_forced_falling_start():
    s = tavelo.SAREXT(-5.0)
    s.update(bar(100.0, 1.0, 50.0))
    assert s.update(bar(4.0, 3.0, 3.5)) == -5.0
    s = tavelo.SAREXT(-5.0, 0.1)
    s.update(bar(1.0, 0.5, 1.0))
    assert s.update(bar(6.0, 4.0, 5.0)) == 4.0 - 4.0 * 0.1


def test_sarext_offset_on_reverse():
    s = tavelo.SAREXT(90.0, 0.1)
    s.update(bar(99.0, 95.0, 96.0))
    assert s.update(bar(100.0, 95.0, 96.0)) == 90.0
    # low 89 touches the stop: reversal at max(extreme 100, previous high 100, 95) = 100
    assert s.update(bar(95.0, 89.0, 90.0)) == -110.0
    assert s.update(bar(94.0, 88.0, 90.0)) < 0


def test_af_start_equal_to_max_and_step_above_cap():
    for args in [(0.2, 0.02, 0.2), (0.02, 0.5, 0.2)]:
        obj = tavelo.PSAR(*args)
        same_answers([obj.update(b) for b in BARS[:80]], sar_reference(BARS[:80], *args, *args))


def test_sar_batch_stops_at_bad_bar_and_update_continues():
    h, l, c = [10.0, 11.0, 9.0, 12.0], [9.0, 10.0, 10.0, 11.0], [9.5, 10.5, 9.5, 11.5]
    obj = tavelo.PSAR()
    with pytest.raises(ValueError) as e:
        obj.batch(h, l, c)
    assert str(e.value) == HIGH_BELOW_LOW
    ref = tavelo.PSAR()
    ref.update(bar(10.0, 9.0, 9.5))
    ref.update(bar(11.0, 10.0, 10.5))
    assert obj.update(bar(12.0, 11.0, 11.5)) == ref.update(bar(12.0, 11.0, 11.5))


PSAR_ERRORS = [((NAN, 0.02, 0.2), MULT_TEXT), ((0.02, math.inf, 0.2), MULT_TEXT),
               ((0.0, 0.02, 0.2), MULT_TEXT), ((0.02, -0.01, 0.2), MULT_TEXT),
               ((0.3, 0.02, 0.2), "invalid period: af_start must be <= af_max"),
               ((0.3, 0.0, 0.2), MULT_TEXT)]
SAREXT_ORDER = "invalid period: acceleration init must be <= max"
SAREXT_ERRORS = [((NAN,), MULT_TEXT), ((0.0, -0.1), MULT_TEXT), ((0.0, math.inf), MULT_TEXT),
                 ((0.0, 0.0, 0.0), MULT_TEXT), ((0.0, 0.0, 0.3, 0.02, 0.2), SAREXT_ORDER),
                 ((0.0, 0.0, 0.3, 0.02, 0.2, 0.0), SAREXT_ORDER),
                 ((0.0, 0.0, 0.02, 0.02, 0.2, 0.0), MULT_TEXT),
                 ((0.0, 0.0, 0.02, 0.02, 0.2, 0.3, 0.02, 0.2), SAREXT_ORDER)]


@pytest.mark.parametrize("cls,args,text", [("PSAR", a, t) for a, t in PSAR_ERRORS] +
                         [("SAREXT", a, t) for a, t in SAREXT_ERRORS])
def test_sar_constructor_errors(cls, args, text):
    with pytest.raises(ValueError) as e:
        getattr(tavelo, cls)(*args)
    assert str(e.value) == text


def test_sarext_negative_zero_offset_passes():
    tavelo.SAREXT(0.0, -0.0)
    with pytest.raises(TypeError):
        tavelo.PSAR("x")


# ---- Ichimoku

def ichimoku_reference(bars, t, k, b, d):
    hs, ls, cs = [x[1] for x in bars], [x[2] for x in bars], [x[3] for x in bars]

    def mid(i, n):
        if i + 1 < n:
            return None
        return (max(hs[i + 1 - n:i + 1]) + min(ls[i + 1 - n:i + 1])) * 0.5

    out = []
    for i in range(len(bars)):
        j = i - d + 1  # the bar whose spans are answered now
        sa = sb = ch = None
        if j >= 0:
            tj, kj = mid(j, t), mid(j, k)
            sa = None if tj is None or kj is None else (tj + kj) * 0.5
            sb = mid(j, b)
            ch = cs[j]
        out.append((mid(i, t), mid(i, k), sa, sb, ch))
    return out


@pytest.mark.parametrize("args", [(9, 26, 52, 26), (2, 3, 5, 1), (3, 5, 8, 12)])
def test_ichimoku_matches_reference(args):
    obj = tavelo.Ichimoku(*args)
    got = [obj.update(b) for b in BARS[:150]]
    assert got == ichimoku_reference(BARS[:150], *args)


def test_ichimoku_first_lines_with_defaults():
    obj = tavelo.Ichimoku()
    out = [obj.update(b) for b in BARS[:77]]
    assert obj.is_ready() and obj.warmup_period() == 1
    assert out[7][0] is None and out[8][0] is not None
    assert out[25][1] is not None and out[25][4] == BARS[0][3] and out[25][2] is None
    assert out[49][2] is None and out[50][2] is not None and out[75][3] is None
    assert out[76][3] is not None
    obj.reset()
    assert not obj.is_ready()
    assert obj.update(BARS[0]) == (None, None, None, None, None)
    m = tavelo.Ichimoku().batch([b[1] for b in BARS[:9]], [b[2] for b in BARS[:9]],
                                [b[3] for b in BARS[:9]])
    assert m.shape == (9, 5) and all(math.isnan(v) for r in rows(m)[:8] for v in r)


@pytest.mark.parametrize("args,text", [
    ((0, 26, 52, 26), ZERO_TEXT), ((9, 26, 52, 0), ZERO_TEXT),
    ((9, 9, 52, 26), "invalid period: Ichimoku periods must satisfy tenkan < kijun < senkou_b"),
    ((9, 60, 52, 26), "invalid period: Ichimoku periods must satisfy tenkan < kijun < senkou_b"),
    ((9, 26, 2**40, 26), MAX_TEXT), ((9, 26, 52, 2**40), MAX_TEXT),
])
def test_ichimoku_constructor_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.Ichimoku(*args)
    assert str(e.value) == text


def test_ichimoku_displacement_beyond_windows_is_accepted():
    tavelo.Ichimoku(1, 2, 3, 500)


# ---- Alligator and Gator

def smoothed(xs, n):
    out, seed, v = [], 0.0, None
    for i, x in enumerate(xs):
        if v is None:
            seed = x + seed
            if i + 1 == n:
                v = seed / n
        else:
            v = (x + (n - 1.0) * v) / n
        out.append(v)
    return out


def test_alligator_matches_reference_and_gator_gaps():
    med = [(b[1] + b[2]) * 0.5 for b in BARS]
    jaw, teeth, lips = smoothed(med, 13), smoothed(med, 8), smoothed(med, 5)
    a, g = tavelo.Alligator(), tavelo.GatorOscillator()
    for i, b in enumerate(BARS):
        got, gap = a.update(b), g.update(b)
        if i < 12:
            assert got is None and gap is None and not a.is_ready()
            continue
        assert got == (jaw[i], teeth[i], lips[i])
        assert gap == (abs(jaw[i] - teeth[i]), -abs(teeth[i] - lips[i]))
    assert a.is_ready() and g.is_ready()


def test_alligator_edges():
    a = tavelo.Alligator(1, 1, 1)
    assert a.update(bar(11.0, 9.0, 10.0)) == (10.0, 10.0, 10.0)
    g = tavelo.GatorOscillator(3, 2, 1)
    for _ in range(3):
        r = g.update(bar(11.0, 9.0, 10.0))
    assert r == (0.0, -0.0) and bits(r[1]) == bits(-0.0)
    m = tavelo.GatorOscillator().batch([11.0] * 14, [9.0] * 14, [10.0] * 14)
    assert all(math.isnan(v) for r in rows(m)[:12] for v in r) and rows(m)[12] == (0.0, -0.0)


@pytest.mark.parametrize("cls", ["Alligator", "GatorOscillator"])
@pytest.mark.parametrize("args,text", [((16_777_217, 8, 5), MAX_TEXT), ((13, 8, 0), ZERO_TEXT),
                                       ((16_777_217, 8, 0), ZERO_TEXT), ((13, 0, 5), ZERO_TEXT)])
def test_alligator_constructor_errors(cls, args, text):
    with pytest.raises(ValueError) as e:
        getattr(tavelo, cls)(*args)
    assert str(e.value) == text
