"""Nrtr, ModifiedMaStop, KaseDevStop, ElderSafeZone, the channel stops, the
state indicators and the price-only trailing stops: worked values, NumPy and
Python references, and constructor checks."""
import math

import numpy as np
import pytest

import tavelo
from harness import bits, check_batch_equals_update
from stops_data import (MAX_TEXT, MULT_TEXT, NAN, ZERO_TEXT, HIGH_BELOW_OC, answers, bar, candles,
                        column, hlc_bars)

BARS = hlc_bars(candles(300, seed=31))


def test_nrtr_worked_values():
    n = tavelo.Nrtr(10.0)
    got = [n.update(bar(c, c, c)) for c in [100.0, 110.0, 98.0, 97.0, 108.0]]
    assert got == [(90.0, 1.0), (99.0, 1.0), (1.1 * 98.0, -1.0), (1.1 * 97.0, -1.0),
                   (0.9 * 108.0, 1.0)]
    assert [v for v, _ in got] == [90.0, 99.0, 107.80000000000001, 106.7, 97.2]


@pytest.mark.parametrize("pct", [0.0, 100.0, -1.0, NAN, math.inf])
def test_nrtr_percentage_refused(pct):
    with pytest.raises(ValueError) as e:
        tavelo.Nrtr(pct)
    assert str(e.value) == "invalid parameter: NRTR percentage must be in (0, 100)"


def test_modified_ma_stop_reference():
    n = 5
    obj = tavelo.ModifiedMaStop(n)
    avg, seed, trend, ext = None, 0.0, 0.0, 0.0
    for i, b in enumerate(BARS):
        c = b[3]
        if avg is None:
            seed = c + seed
            if i + 1 == n:
                avg = seed / n
        else:
            avg = (c + (n - 1.0) * avg) / n
        got = obj.update(b)
        if avg is None:
            assert got is None
            continue
        if trend == 0.0:
            trend, ext, val = (1.0 if avg <= c else -1.0), avg, avg
        elif trend > 0:
            ext = max(ext, avg)
            if ext > c:
                trend, ext, val = -1.0, avg, avg
            else:
                val = ext
        else:
            ext = min(ext, avg)
            if c > ext:
                trend, ext, val = 1.0, avg, avg
            else:
                val = ext
        assert got == (val, trend), i
    one = tavelo.ModifiedMaStop(1)
    assert one.update(bar(10.0, 9.0, 9.5)) == (9.5, 1.0)


def kase_reference(bars, n, dev):
    """Mean and sample deviation of each window of two-bar ranges, by NumPy."""
    h = np.array([b[1] for b in bars])
    l = np.array([b[2] for b in bars])
    r = np.maximum(h[1:], h[:-1]) - np.minimum(l[1:], l[:-1])
    out, trend, ext, stop = [None], 0.0, 0.0, 0.0
    for i in range(1, len(bars)):
        if i < n:
            out.append(None)
            continue
        w = r[i - n:i]
        off = w.mean() + dev * w.std(ddof=1)
        hi, lo, c = h[i], l[i], bars[i][3]
        if trend == 0.0:
            trend, ext, stop = 1.0, hi, hi - off
        elif trend > 0:
            ext = max(ext, hi)
            stop = max(stop, ext - off)
            if stop > c:
                trend, ext, stop = -1.0, lo, off + lo
        else:
            ext = min(ext, lo)
            stop = min(stop, ext + off)
            if c > stop:
                trend, ext, stop = 1.0, hi, hi - off
        out.append((stop, trend))
    return out


@pytest.mark.parametrize("n,dev", [(2, 1.0), (6, 1.5), (30, 1.0)])
def test_kase_devstop_against_numpy(n, dev):
    obj = tavelo.KaseDevStop(n, dev)
    got = [obj.update(b) for b in BARS]
    want = kase_reference(BARS, n, dev)
    for i, (g, w) in enumerate(zip(got, want)):
        if w is None:
            assert g is None, i
        else:
            assert g[1] == w[1] and math.isclose(g[0], w[0], rel_tol=1e-12), (i, g, w)


def test_kase_devstop_period_two_third_candle():
    k = tavelo.KaseDevStop(2, 1.0)
    b1, b2, b3 = bar(10.0, 9.0, 9.5), bar(11.0, 9.5, 10.0), bar(10.5, 10.0, 10.2)
    assert k.update(b1) is None and k.update(b2) is None
    r1, r2 = 11.0 - 9.0, 11.0 - 9.5
    off = (r1 + r2) / 2 + abs(r1 - r2) / math.sqrt(2)
    v, d = k.update(b3)
    assert d == 1.0 and math.isclose(v, 10.5 - off, rel_tol=1e-15)


@pytest.mark.parametrize("args,text", [
    ((0, 1.0), "invalid period: Kase DevStop period must be >= 2"),
    ((1, 0.0), "invalid period: Kase DevStop period must be >= 2"),
    ((16_777_217, 0.0), MAX_TEXT), ((2, 0.0), MULT_TEXT), ((2, NAN), MULT_TEXT)])
def test_kase_constructor_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.KaseDevStop(*args)
    assert str(e.value) == text


def test_elder_safezone_reference_and_edges():
    n, coeff = 4, 1.5
    obj = tavelo.ElderSafeZone(n, coeff)
    downs, ups, trend, stop = [], [], 0.0, 0.0
    for i, b in enumerate(BARS):
        got = obj.update(b)
        if i == 0:
            assert got is None
            continue
        p = BARS[i - 1]
        downs.append(max(p[2] - b[2], 0.0))
        ups.append(max(b[1] - p[1], 0.0))
        if len(downs) < n:
            assert got is None
            continue
        wd, wu = [x for x in downs[-n:] if x > 0], [x for x in ups[-n:] if x > 0]
        ad = sum(wd) / len(wd) if wd else 0.0
        au = sum(wu) / len(wu) if wu else 0.0
        if trend == 0.0:
            trend, stop = 1.0, b[2] - ad * coeff
        elif trend > 0:
            stop = max(stop, b[2] - ad * coeff)
            if stop > b[3]:
                trend, stop = -1.0, b[1] + au * coeff
        else:
            stop = min(stop, b[1] + au * coeff)
            if b[3] > stop:
                trend, stop = 1.0, b[2] - ad * coeff
        assert got[1] == trend and math.isclose(got[0], stop, rel_tol=1e-12), i
    rising = tavelo.ElderSafeZone(3, 2.0)
    out = [rising.update(bar(10.0 + i, 9.0 + i, 9.5 + i)) for i in range(6)]
    assert out[:3] == [None] * 3 and rising.warmup_period() == 4
    assert out[3:] == [(12.0, 1.0), (13.0, 1.0), (14.0, 1.0)]


def test_donchian_and_hilo_edges():
    d = tavelo.DonchianStop(1)
    assert d.update(bar(10.0, 8.0, 9.0)) == (8.0, 10.0)
    d3 = tavelo.DonchianStop(3)
    seq = [(20.0, 15.0), (12.0, 10.0), (13.0, 11.0), (14.0, 12.0)]
    assert [d3.update(bar(h, l, l)) for h, l in seq] == [None, None, (10.0, 20.0), (10.0, 14.0)]
    for close, want in [(11.0, 8.0), (9.0, 8.0), (7.0, 10.0)]:
        h = tavelo.HiLoActivator(1)
        assert h.update(bar(10.0, 8.0, 9.0)) is None
        assert h.update(bar(max(close, 10.0), min(close, 8.0), close)) == want
    assert tavelo.HiLoActivator().warmup_period() == 4


def test_hilo_against_rolling_means():
    n = 3
    obj = tavelo.HiLoActivator(n)
    h = np.array([b[1] for b in BARS]); l = np.array([b[2] for b in BARS])
    up, prev = True, None
    for i, b in enumerate(BARS):
        got = obj.update(b)
        if i + 1 < n:
            assert got is None
            continue
        ah, al = h[i + 1 - n:i + 1].mean(), l[i + 1 - n:i + 1].mean()
        if prev is None:
            assert got is None
        else:
            if b[3] > prev[0]:
                up = True
            elif b[3] < prev[1]:
                up = False
            assert math.isclose(got, prev[1] if up else prev[0], rel_tol=1e-13), i
        prev = (ah, al)


def test_ttm_trend_and_time_stop():
    t = tavelo.TTM_TREND(1)
    assert t.update(bar(10.0, 8.0, 9.0)) == -1.0 and t.update(bar(10.0, 8.0, 9.5)) == 1.0
    t6 = tavelo.TTM_TREND()
    out = [t6.update(b) for b in BARS[:8]]
    assert out[:5] == [None] * 5 and all(v in (1.0, -1.0) for v in out[5:])
    s = tavelo.TimeBasedStop(4)
    assert [s.update(b) for b in BARS[:6]] == [0.25, 0.5, 0.75, 1.0, 1.0, 1.0]
    assert tavelo.TimeBasedStop(1).update(BARS[0]) == 1.0
    s5 = tavelo.TimeBasedStop(5)
    s5.update(BARS[0]); s5.update(BARS[1])
    assert list(s5.batch([11.0] * 3, [9.0] * 3, [10.0] * 3)) == [0.6, 0.8, 1.0]
    s5.reset()
    with pytest.raises(ValueError) as e:
        s5.batch([11.0, 11.0], [9.0, 9.0], [10.0, 12.0])
    assert str(e.value) == HIGH_BELOW_OC
    assert s5.update(BARS[0]) == 0.4


@pytest.mark.parametrize("name", ["DonchianStop", "HiLoActivator", "TTM_TREND", "TimeBasedStop",
                                  "ModifiedMaStop", "ElderSafeZone"])
def test_period_errors(name):
    for p, text in [(0, ZERO_TEXT), (16_777_217, MAX_TEXT)]:
        with pytest.raises(ValueError) as e:
            getattr(tavelo, name)(p)
        assert str(e.value) == text
    with pytest.raises(OverflowError):
        getattr(tavelo, name)(-1)
    with pytest.raises(TypeError):
        getattr(tavelo, name)(2.5)


def test_elder_coefficient_error():
    with pytest.raises(ValueError) as e:
        tavelo.ElderSafeZone(14, 0.0)
    assert str(e.value) == MULT_TEXT


# ---- price-only stops

@pytest.mark.parametrize("cls,arg,prices,want", [
    ("PercentageTrailingStop", 5.0, [100.0, 110.0, 104.0, 100.0], [95.0, 104.5, 109.2, 105.0]),
    ("StepTrailingStop", 1.0, [10.5, 12.3, 10.9], [9.0, 11.0, 12.0]),
    ("StepTrailingStop", 1.0, [10.0], [9.0]),
    ("RenkoTrailingStop", 1.0, [10.0, 12.5, 11.5, 10.9], [9.0, 11.0, 11.0, 11.9]),
])
def test_price_stop_worked_values(cls, arg, prices, want):
    obj = getattr(tavelo, cls)(arg)
    got = [obj.update(x) for x in prices]
    assert got == pytest.approx(want, rel=1e-15)
    assert list(getattr(tavelo, cls)(arg).batch(prices)) == got


# A level equal to the stop, one of them +0.0 and the other -0.0: the
# percentage stop keeps the stop, the step stop takes the level. The answers'
# signs are fixed, and batch (alone, split, after updates) answers the same bits.
@pytest.mark.parametrize("cls,prices,signs", [
    # long, stop +0.0, level -0.0
    ("PercentageTrailingStop", [0.0, -0.0, 0.0, -0.0], [1, 1, 1, 1]),
    # long, stop -0.0 (the first level), level +0.0
    ("PercentageTrailingStop", [-0.0, 0.0, -0.0], [-1, -1, -1]),
    ("PercentageTrailingStop", [0.0, -0.0, 0.0, 1.0, 0.0] * 3, None),
    # short, stop +0.0 (ceil(0)), level -0.0 (ceil(-0.5))
    ("StepTrailingStop", [5.0, -1.0, -1.5], [1, 1, -1]),
    # short, stop -0.0, level +0.0
    ("StepTrailingStop", [5.0, -1.5, -1.0, -1.5, -1.0], [1, -1, 1, -1, 1]),
])
def test_price_stop_signed_zero_ties(cls, prices, signs):
    arg = 1.0 if cls == "StepTrailingStop" else 5.0
    make = lambda: getattr(tavelo, cls)(arg)
    obj = make()
    want = [obj.update(x) for x in prices]
    if signs is not None:
        assert [math.copysign(1.0, v) for v in want] == signs
        assert all(v == 0.0 for v in want[1:])
    assert [bits(v) for v in make().batch(prices)] == [bits(v) for v in want]
    for cut in range(1, len(prices)):
        split = make()
        got = list(split.batch(prices[:cut])) + list(split.batch(prices[cut:]))
        assert [bits(v) for v in got] == [bits(v) for v in want]
        mixed = make()
        got = [mixed.update(x) for x in prices[:cut]] + list(mixed.batch(prices[cut:]))
        assert [bits(v) for v in got] == [bits(v) for v in want]


def test_percentage_stop_negative_prices_and_nan():
    p = tavelo.PercentageTrailingStop(10.0)
    assert p.update(-100.0) == -110.0
    assert p.update(NAN) is None and p.update(-95.0) == -104.5
    out = tavelo.PercentageTrailingStop(10.0).batch([-100.0, NAN, -95.0])
    assert math.isnan(out[1]) and out[2] == -104.5


@pytest.mark.parametrize("cls", ["PercentageTrailingStop", "StepTrailingStop",
                                 "RenkoTrailingStop"])
@pytest.mark.parametrize("bad", [0.0, -0.0, -1.0, NAN, math.inf])
def test_price_stop_size_refused(cls, bad):
    with pytest.raises(ValueError) as e:
        getattr(tavelo, cls)(bad)
    assert str(e.value) == MULT_TEXT


def test_percent_above_hundred_accepted():
    assert tavelo.PercentageTrailingStop(150.0).update(10.0) == -5.0


def huge_then_ordinary(tail):
    """Sixteen bars near 1e302, whose ranges overflow the deviation, then
    `tail` ordinary bars."""
    r = np.random.default_rng(10)
    c, bars = 100.0, []
    for _ in range(16):
        o = c
        c = c * (1 + 0.01 * r.normal())
        h = max(o, c) * (1 + 0.01 * r.random())
        l = min(o, c) * (1 - 0.01 * r.random())
        bars.append((o * 1e300, h * 1e300, l * 1e300, c * 1e300, 1.0, 0))
    return bars + [(100.0, 101.0 + i % 3, 99.0, 100.0, 1.0, 0) for i in range(tail)]


@pytest.mark.parametrize("n", [2, 30])
def test_kase_devstop_recovers_once_huge_ranges_leave(n):
    # The huge bars make the stop NaN; once their ranges have left the window
    # the stop is an ordinary level again (the last huge range is the one from
    # the last huge bar to the first ordinary one, bar 16).
    bars = huge_then_ordinary(60)
    k = tavelo.KaseDevStop(period=n, dev=0.5)
    got = [k.update(b) for b in bars]
    clean = 16 + n
    assert any(g is not None and math.isnan(g[0]) for g in got[:clean])
    assert all(math.isfinite(v) and d in (1.0, -1.0) for v, d in got[clean:]), got[clean:]
    # The window then holds only ordinary ranges: the stop sits within a
    # few ranges of the ordinary prices.
    assert all(90.0 < v < 110.0 for v, _ in got[clean + 1:])
    hlc = hlc_bars(bars)
    check_batch_equals_update(lambda: tavelo.KaseDevStop(n, 0.5), [(b,) for b in hlc],
                              lambda a, b: tuple(np.array(column(hlc[a:b], k)) for k in (1, 2, 3)),
                              width=2, splits=(0.25, 0.5))


def closes_near_top_then_ordinary():
    """Ordinary bars, a stretch of closes near 1.5e308 (where the smoothed
    average's plain step overflows), then ordinary bars again."""
    cs = [100.0 + (i % 5) for i in range(20)] + [1.5e308, 1.6e308, 1.4e308, 1.7e308] * 2
    cs += [100.0 + (i % 3) for i in range(60)]
    return [(c, c, c, c, 1.0, 0) for c in cs], 28


@pytest.mark.parametrize("n", [3, 14])
def test_smoothed_average_stops_stay_finite_after_huge_closes(n):
    bars, tail = closes_near_top_then_ordinary()
    smma = tavelo.SMMA(n)
    avg = [smma.update(b[3]) for b in bars]
    stop = answers(tavelo.ModifiedMaStop(n), bars)
    # After the stretch the close sits below a falling average: a down trend
    # whose stop is the average itself, finite on every bar.
    for i in range(tail, len(bars)):
        assert math.isfinite(avg[i]) and avg[i] > 1e200
        assert stop[i] == (avg[i], -1.0), i
    lines = answers(tavelo.Alligator(n + 2, n + 1, n), bars)
    assert all(math.isfinite(v) for row in lines[tail:] for v in row)
    gator = answers(tavelo.GatorOscillator(n + 2, n + 1, n), bars)
    assert all(math.isfinite(v) for row in gator[tail:] for v in row)
    hlc = hlc_bars(bars)
    for make, width, cols in ((lambda: tavelo.ModifiedMaStop(n), 2, (1, 2, 3)),
                              (lambda: tavelo.Alligator(n + 2, n + 1, n), 3, (1, 2)),
                              (lambda: tavelo.GatorOscillator(n + 2, n + 1, n), 2, (1, 2, 3))):
        check_batch_equals_update(make, [(b,) for b in hlc],
                                  lambda a, b: tuple(np.array(column(hlc[a:b], k)) for k in cols),
                                  width=width, splits=(0.25, 0.5))
