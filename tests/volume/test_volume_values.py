"""Hand-computed values of the volume classes and independent NumPy / Python
references of their formulas."""
import math

import numpy as np
import pytest

import tavelo
from harness import check_batch_equals_update
from volume_data import candles, columns

T = tavelo._tavelo
NAN = float("nan")
BARS = candles(300, seed=4)


def flat(price, volume):
    return (price, price, price, price, volume, 0)


def hlcv(h, l, c, v):
    return (c, h, l, c, v, 0)


def run(obj, bars):
    return [obj.update(b) for b in bars]


def nan_list(xs):
    return [NAN if x is None else x for x in xs]


def ema(x, n):
    """Exponential average seeded by the mean of the first n inputs."""
    a = 2 / (n + 1)
    out = [NAN] * (n - 1) + [x[:n].mean()]
    for t in x[n:]:
        out.append(a * t + (1 - a) * out[-1])
    return np.array(out)


def assert_close(got, want, rel=1e-9):
    got = np.asarray(nan_list(list(got)), dtype=float)
    want = np.asarray(want, dtype=float)
    assert got.shape == want.shape
    assert np.array_equal(np.isnan(got), np.isnan(want))
    ok = ~np.isnan(want)
    np.testing.assert_allclose(got[ok], want[ok], rtol=rel, atol=1e-9)


# ---------------------------------------------------------------- lines

def test_cumulative_lines_first_bar_and_value_getters():
    for cls in (T.OBV, T.VolumePriceTrend):
        o = cls()
        assert o.value is None and not o.is_ready()
        assert o.update(flat(10.0, 5.0)) == 0.0
        assert o.value == 0.0 and o.is_ready()
    n = T.NVI(100.0)
    assert n.update(flat(10.0, 5.0)) == 100.0
    n.reset()  # back to the baseline it was built with
    assert n.update(flat(10.0, 5.0)) == 100.0


def test_lines_reference():
    c = np.array([b[3] for b in BARS])
    v = np.array([b[4] for b in BARS])
    d = np.sign(np.diff(c))
    obv = np.concatenate([[0.0], np.cumsum(d * v[1:])])
    assert_close(T.OBV().batch(c.tolist(), v.tolist()), obv)
    vpt = np.concatenate([[0.0], np.cumsum(v[1:] * (np.diff(c) / c[:-1]))])
    assert_close(T.VolumePriceTrend().batch(c.tolist(), v.tolist()), vpt)
    nvi, pvi = [1000.0], [1000.0]
    for i in range(1, len(c)):
        r = (c[i] - c[i - 1]) / c[i - 1]
        nvi.append(nvi[-1] * (1 + r) if v[i] < v[i - 1] else nvi[-1])
        pvi.append(pvi[-1] * (1 + r) if v[i] > v[i - 1] else pvi[-1])
    assert_close(T.NVI().batch(c.tolist(), v.tolist()), nvi)
    assert_close(T.PVI().batch(c.tolist(), v.tolist()), pvi)


def test_zero_previous_close_leaves_ratio_lines():
    bars = [flat(0.0, 1.0), flat(5.0, 2.0), flat(6.0, 1.0)]
    assert run(T.VolumePriceTrend(), bars) == [0.0, 0.0, 1.0 * (1.0 / 5.0)]
    assert run(T.PVI(), bars) == [1000.0, 1000.0, 1000.0]
    assert run(T.NVI(), bars) == [1000.0, 1000.0, (1.0 / 5.0) * 1000.0 + 1000.0]


def test_adl_and_intraday_intensity():
    bars = [hlcv(12, 8, 12, 10), hlcv(12, 8, 8, 4), hlcv(12, 8, 10, 7), hlcv(9, 9, 9, 50)]
    assert run(T.ADL(), bars) == [10.0, 6.0, 6.0, 6.0]
    assert run(T.IntradayIntensity(), bars) == [10.0, -4.0, 0.0, 0.0]
    h, l, cl, v = (np.array(x) for x in columns(BARS, ("high", "low", "close", "volume")))
    rng = h - l
    mfv = np.where(rng != 0, ((cl - l) - (h - cl)) / np.where(rng != 0, rng, 1) * v, 0.0)
    assert_close(T.ADL().batch(h, l, cl, v), np.cumsum(mfv))


def test_wad_values():
    w = T.Wad()
    assert w.update(hlcv(11, 9, 10, 1)) is None and not w.is_ready()
    assert w.update(hlcv(11, 9, 10, 1)) == 0.0 and w.is_ready()
    # Up close from a previous close below the low: measured from the previous close.
    assert w.update(hlcv(15, 12, 14, 1)) == 4.0
    # Down close from a previous close above the high.
    assert w.update(hlcv(12, 11, 11.5, 1)) == 4.0 + (11.5 - 14.0)
    # Wad's batch takes no volume column.
    assert list(T.Wad().batch([11, 11], [9, 9], [10, 10.5])) == [pytest.approx(NAN, nan_ok=True), 1.5]


def test_adl_batch_feeds_bars_before_bad_one():
    a = T.ADL()
    with pytest.raises(ValueError, match="high must be >= open and >= close"):
        a.batch([12, 12, 12], [8, 8, 8], [12, 10, 13], [10, 5, 5])
    assert a.value == 10.0


# ---------------------------------------------------------------- activity

def test_trade_volume_index():
    t = T.TradeVolumeIndex(0.5)
    out = run(t, [flat(10, 1), flat(10.5, 2), flat(11.2, 3), flat(11.7, 4), flat(11.0, 5)])
    assert out == [None, 0.0, 3.0, 7.0, 2.0]
    t0 = T.TradeVolumeIndex(0.0)
    assert run(t0, [flat(10, 1), flat(10.0001, 2)]) == [None, 2.0]


def test_force_index_period_two():
    f = T.ForceIndex(2)
    bars = [flat(10, 1), flat(12, 2), flat(11, 3), flat(15, 1)]
    out = run(f, bars)
    assert out[:2] == [None, None]
    assert out[2] == (4.0 + -3.0) / 2
    alpha = 2.0 / 3.0
    assert out[3] == pytest.approx(alpha * 4.0 + (1 - alpha) * out[2])
    assert f.warmup_period() == 3


def test_force_index_overflow_skips_bar():
    f = T.ForceIndex(1)
    out = run(f, [flat(1.0, 1.0), flat(2.0, 1.0), flat(1e300, 1e300), flat(1e300, 1.0)])
    # The overflowed bar answers none; the next force is measured from its close.
    assert out == [None, 1.0, None, 0.0]


def test_market_facilitation_index():
    m = T.MarketFacilitationIndex()
    assert m.update(hlcv(12, 8, 10, 0)) is None and not m.is_ready()
    assert m.update(hlcv(12, 8, 10, 2)) == 2.0 and m.is_ready()
    assert m.update(hlcv(12, 8, 10, 0)) is None and m.is_ready()


def test_better_volume_codes():
    b = T.BetterVolume(3)
    assert b.update((10, 11, 9, 10, 100, 0)) is None
    assert b.update((10, 11, 9, 10, 100, 0)) is None
    # Climax 4 x 300 = 1200 beats 200 and 200, churn 300 / 4 = 75 beats 50: both.
    assert b.update((10, 12, 8, 11, 300, 0)) == 4.0
    b = T.BetterVolume(3)
    run(b, [(10, 11, 9, 10, 100, 0), (10, 11, 9, 10, 100, 0)])
    # climax (4 x 150 = 600 > 200), churn 37.5 < 50: 3.0 up, -3.0 down.
    assert b.update((10, 12, 8, 11, 150, 0)) == 3.0
    b2 = T.BetterVolume(3)
    run(b2, [(10, 11, 9, 10, 100, 0), (10, 11, 9, 10, 100, 0)])
    assert b2.update((11, 12, 8, 10, 150, 0)) == -3.0
    # A flat bar is never a climax or churn: low volume gives 1.0.
    b3 = T.BetterVolume(3)
    run(b3, [(10, 11, 9, 10, 100, 0), (10, 11, 9, 10, 100, 0)])
    assert b3.update(flat(10, 5)) == 1.0
    assert T.BetterVolume(1).update(flat(10, 5)) == 3.0


# ---------------------------------------------------------------- VWAP forms

def test_vwap_zero_volume_then_value():
    v = T.VWAP()
    assert v.update(hlcv(12, 8, 10, 0)) is None and not v.is_ready()
    assert v.update(hlcv(12, 8, 10, 1)) == 10.0 and v.is_ready()


def test_anchored_vwap():
    a = T.AnchoredVWAP()
    a.set_anchor()
    assert a.update(hlcv(12, 8, 10, 1)) == 10.0
    a.update(hlcv(22, 18, 20, 3))
    assert a.set_anchor() is None
    assert a.is_ready()
    assert a.update(hlcv(31, 29, 30, 0)) is None and not a.is_ready()
    assert a.update(hlcv(41, 39, 40, 1)) == 40.0
    a.set_anchor()
    a.reset()
    assert a.update(hlcv(12, 8, 10, 1)) == 10.0
    assert a.update(hlcv(22, 18, 20, 3)) == 17.5
    # A bad bar does not consume a pending anchor.
    a.set_anchor()
    with pytest.raises(ValueError):
        a.update(hlcv(1, 2, 1.5, 1))
    assert a.update(hlcv(31, 29, 30, 2)) == 30.0


def test_rolling_vwap_reference():
    h, l, c, v = (np.array(x) for x in columns(BARS, ("high", "low", "close", "volume")))
    tp = ((h + l) + c) / 3
    n = 7
    want = [NAN] * (n - 1)
    for i in range(n - 1, len(c)):
        vs = v[i - n + 1:i + 1].sum()
        want.append(NAN if vs == 0 else (tp * v)[i - n + 1:i + 1].sum() / vs)
    assert_close(T.RollingVWAP(n).batch(h, l, c, v), want)
    r = T.RollingVWAP(3)
    assert run(r, [hlcv(1, 1, 1, 0)] * 4) == [None] * 4 and not r.is_ready()


# ---------------------------------------------------------------- averages

def test_vwma_values():
    assert run(T.VWMA(3), [flat(10, 1), flat(20, 1), flat(30, 2)]) == [None, None, 22.5]
    w = T.VWMA(3)
    assert run(w, [flat(10, 0), flat(20, 0), flat(33, 0)])[-1] == 21.0
    assert w.value == 21.0
    w.reset()
    assert w.value is None


def test_vwma_reference_and_zero_volume_window():
    c, v = (np.array(x) for x in columns(BARS, ("close", "volume")))
    n = 5
    want = [NAN] * (n - 1)
    for i in range(n - 1, len(c)):
        cs, vs = c[i - n + 1:i + 1], v[i - n + 1:i + 1]
        want.append(cs.mean() if vs.sum() == 0 else (cs * vs).sum() / vs.sum())
    assert_close(T.VWMA(n).batch(c, v), want)


def test_evwma_values():
    e = T.EVWMA(2)
    assert run(e, [flat(10, 1), flat(12, 1), flat(14, 2)]) == [None, 12.0, ((14 * 2) + (1 * 12)) / 3]
    z = T.EVWMA(2)
    assert run(z, [flat(10, 0), flat(12, 0), flat(13, 0)]) == [None, 12.0, 12.0]


def test_evwma_window_without_volume_after_volume():
    # Volume leaves the window entirely: the average holds still.
    e = T.EVWMA(2)
    out = run(e, [flat(10, 0.1), flat(12, 0.2), flat(13, 0.0), flat(14, 0.0), flat(15, 0.0)])
    assert out[3] == out[4] == out[2]


def test_volume_weighted_macd_rows():
    bars = BARS[:40]
    m = T.VolumeWeightedMacd().batch(*columns(bars, ("close", "volume")))
    assert m.shape == (40, 3)
    assert all(math.isnan(x) for r in range(33) for x in m[r])
    fast, slow = T.VWMA(12), T.VWMA(26)
    macds = []
    for b in bars:
        f, s = fast.update(b), slow.update(b)
        if f is not None and s is not None:
            macds.append(f - s)
    row = m[33]
    assert row[0] == macds[8]
    assert row[1] == pytest.approx(sum(macds[:9]) / 9, rel=1e-12)
    assert row[2] == row[0] - row[1]
    assert T.VolumeWeightedMacd().batch([], []).shape == (0, 3)


# ---------------------------------------------------------------- oscillators

def test_volume_oscillator():
    assert run(T.VolumeOscillator(2, 3), [flat(1, 10), flat(1, 20), flat(1, 30)]) == [None, None, 25.0]
    assert run(T.VolumeOscillator(2, 3), [flat(1, 0)] * 4)[2:] == [0.0, 0.0]


def test_volume_rsi():
    out = run(T.VolumeRsi(2), [flat(1, 10), flat(1, 12), flat(1, 11), flat(1, 15)])
    assert out[:2] == [None, None]
    assert out[2] == (1 / 1.5) * 100
    assert out[3] == (2.5 / 2.75) * 100
    assert run(T.VolumeRsi(2), [flat(1, 7)] * 4)[2:] == [50.0, 50.0]



TOP = 1.7976931348623157e308


def wilder_rescaled(xs, n):
    """Wilder's average with every step in the form that cannot overflow (the
    seed a sum of x / n, then avg * ((n - 1) / n) + x / n, held in range)."""
    out, avg, seed = [], None, 0.0
    for i, x in enumerate(xs):
        if avg is None:
            seed = min(seed + x / n, TOP)
            avg = seed if i + 1 == n else None
        else:
            avg = min(max(avg * ((n - 1) / n) + x / n, min(avg, x)), max(avg, x))
        out.append(avg)
    return out


@pytest.mark.parametrize("n", [2, 14])
def test_volume_rsi_recovers_from_volumes_near_the_top(n):
    # Volumes swinging between 0 and 1.6e308 overflow the plain Wilder sums
    # and products; the averages stay finite and the value follows them.
    vols = [0.0, 1.6e308] * 12 + [5.0 + (i % 4) for i in range(40)]
    bars = [flat(1, v) for v in vols]
    got = run(T.VolumeRsi(n), bars)
    ch = np.diff(vols)
    g = wilder_rescaled([float(max(c, 0.0)) for c in ch], n)
    l = wilder_rescaled([float(max(-c, 0.0)) for c in ch], n)
    for i, (v, a, b) in enumerate(zip(got[1:], g, l)):
        if a is None:
            assert v is None
            continue
        total = a + b
        want = 50.0 if total == 0.0 else (a / total) * 100.0
        assert math.isfinite(v) and v == pytest.approx(want, rel=1e-9, abs=1e-9), (i, v, want)
    assert 0.0 < got[-1] < 100.0
    c, vcol = [b[3] for b in bars], [b[4] for b in bars]
    check_batch_equals_update(lambda: T.VolumeRsi(n), [(b,) for b in bars],
                              lambda a, b: (c[a:b], vcol[a:b]), splits=(0.2, 0.5))

def test_vzo():
    assert run(T.VZO(2), [flat(5, 3), flat(5, 4), flat(5, 1), flat(5, 2)])[2:] == [0.0, 0.0]
    up = run(T.VZO(2), [flat(1, 3), flat(2, 4), flat(3, 1), flat(4, 2)])
    assert up[2:] == [100.0, 100.0]
    assert run(T.VZO(2), [flat(1, 0), flat(2, 0), flat(1, 0)])[2] == 0.0


def test_tsv():
    bars = [flat(10, 1), flat(11, 2), flat(13, 3), flat(12, 4)]
    assert run(T.TSV(2), bars) == [None, None, 8.0, 2.0]
    assert T.TSV().warmup_period() == 19


def test_tsv_sum_recovers_after_overflow():
    # A term that overflows the sum leaves the window: the sum is finite again.
    bars = [flat(0, 1), flat(1e308, 1e308), flat(1e308, 1.0), flat(1e308 + 1e292, 1.0),
            flat(1e308 + 2e292, 1.0)]
    out = run(T.TSV(2), bars)
    assert out[2] == math.inf and math.isfinite(out[4])


# ---------------------------------------------------------------- MFI

def test_mfi_values():
    out = run(T.MFI(3), [flat(10, 1), flat(11, 1), flat(10, 1), flat(12, 1)])
    assert out == [None, None, None, 69.69696969696969]
    m = T.MFI(3)
    assert not m.is_ready()
    assert run(m, [flat(10, 1)] * 4)[-1] == 50.0 and m.is_ready()
    assert run(T.MFI(1), [flat(10, 1), flat(11, 1), flat(10, 1), flat(10, 1)]) == [None, 100.0, 0.0, 50.0]
    assert T.MFI().warmup_period() == 15


def test_mfi_reference():
    h, l, c, v = (np.array(x) for x in columns(BARS, ("high", "low", "close", "volume")))
    tp = ((h + l) + c) / 3
    raw = tp * v
    d = np.diff(tp)
    pos = np.where(d > 0, raw[1:], 0.0)
    neg = np.where(d < 0, raw[1:], 0.0)
    n = 6
    want = [NAN] * n
    for i in range(n, len(c)):
        p, q = pos[i - n:i].sum(), neg[i - n:i].sum()
        want.append(50.0 if p == 0 and q == 0 else 100.0 if q == 0 else 100 - 100 / (1 + p / q))
    assert_close(T.MFI(n).batch(h, l, c, v), want)


def test_mfi_window_of_zero_volume_is_exactly_fifty():
    bars = [flat(10, 3), flat(11, 1e-7), flat(12, 7e20)] + [flat(13 + i, 0.0) for i in range(6)]
    assert run(T.MFI(3), bars)[-1] == 50.0
    bars = [flat(10, 3), flat(9.5, 0.3)] + [flat(9, 0.0)] * 5
    assert run(T.MFI(3), bars)[-1] == 50.0


# ---------------------------------------------------------------- Chaikin

def test_chaikin_money_flow():
    assert run(T.ChaikinMoneyFlow(2), [hlcv(12, 8, 11, 100), hlcv(10, 10, 10, 50)]) == \
        [None, 0.3333333333333333]
    assert run(T.ChaikinMoneyFlow(2), [hlcv(12, 8, 11, 0)] * 3)[1:] == [0.0, 0.0]


def test_cmf_reference():
    h, l, c, v = (np.array(x) for x in columns(BARS, ("high", "low", "close", "volume")))
    rng = h - l
    mfv = np.where(rng != 0, ((c - l) - (h - c)) / np.where(rng != 0, rng, 1) * v, 0.0)
    n = 5
    want = [NAN] * (n - 1)
    for i in range(n - 1, len(c)):
        vs = v[i - n + 1:i + 1].sum()
        want.append(0.0 if vs == 0 else mfv[i - n + 1:i + 1].sum() / vs)
    assert_close(T.ChaikinMoneyFlow(n).batch(h, l, c, v), want)


def test_chaikin_oscillator_reference_and_warmup():
    h, l, c, v = (np.array(x) for x in columns(BARS, ("high", "low", "close", "volume")))
    rng = h - l
    adl = np.cumsum(np.where(rng != 0, ((c - l) - (h - c)) / np.where(rng != 0, rng, 1) * v, 0.0))

    want = ema(adl, 3) - ema(adl, 10)
    got = T.ChaikinOscillator().batch(h, l, c, v)
    assert all(math.isnan(x) for x in got[:9])
    assert_close(got, want, rel=1e-7)


def test_chaikin_oscillator_batch_feeds_nothing_on_bad_bar():
    o = T.ChaikinOscillator()
    cols = [list(x) for x in columns(BARS, ("high", "low", "close", "volume"), 0, 12)]
    cols[3][4] = -1.0
    with pytest.raises(ValueError, match="^invalid candle: volume must be non-negative$"):
        o.batch(*cols)
    with pytest.raises(ValueError, match="^invalid candle: volume must be non-negative$"):
        o.batch_fast(*cols)
    assert run(o, BARS[:20]) == run(T.ChaikinOscillator(), BARS[:20])


def test_chaikin_oscillator_overflowed_line():
    o = T.ChaikinOscillator(1, 2)
    out = run(o, [hlcv(2, 0, 2, 1e308), hlcv(2, 0, 2, 1e308), hlcv(2, 0, 1, 1)])
    assert out == [None, None, None]
    o.reset()
    assert run(o, [hlcv(2, 0, 2, 1), hlcv(2, 0, 2, 1)])[1] is not None


# ---------------------------------------------------------------- Twiggs, A/D

def test_twiggs_money_flow_period_one():
    t = T.TwiggsMoneyFlow(1)
    assert t.update(hlcv(11, 9, 10, 5)) is None
    # Previous close 10 above the high 9.5: true high 10, true low 8.
    ad = ((9 + 9) - 10 - 8) * 4 / 2
    assert t.update(hlcv(9.5, 8, 9, 4)) == ad / 4
    assert T.TwiggsMoneyFlow().warmup_period() == 22


def test_twiggs_money_flow_zero_volume():
    t = T.TwiggsMoneyFlow(1)
    assert run(t, [hlcv(11, 9, 10, 5), hlcv(11, 9, 10, 0)]) == [None, 0.0]


def test_ad_oscillator():
    a = T.AdOscillator()
    out = run(a, [hlcv(11, 9, 10, 0)] * 16)
    assert out[:13] == [None] * 13 and out[13:] == [0.0, 0.0, 0.0]
    with pytest.raises(ValueError, match="^high, low, close must be equal length$"):
        a.batch([1.0] * 4, [1.0] * 4, [1.0] * 3)


def test_ad_oscillator_reference():
    h, l, c = (np.array(x) for x in columns(BARS, ("high", "low", "close")))
    moves = [0.0]
    for i in range(1, len(c)):
        p = c[i - 1]
        moves.append(c[i] - min(l[i], p) if c[i] > p else c[i] - max(h[i], p) if c[i] < p else 0.0)
    line = np.cumsum(moves[1:])
    want = [NAN] * 13 + [line[i] - line[i - 12:i + 1].mean() for i in range(12, len(line))]
    assert_close(T.AdOscillator().batch(h, l, c), want, rel=1e-7)


# ---------------------------------------------------------------- Klinger, demand, EoM

def test_kvo_flat_key_gives_zero_force():
    k = T.KVO(1, 2)
    out = run(k, [hlcv(11, 9, 10, 5)] * 5)
    assert out[:2] == [None, None] and out[2:] == [0.0, 0.0, 0.0]


def test_kvo_reference():
    h, l, c, v = (np.array(x) for x in columns(BARS, ("high", "low", "close", "volume")))
    vf, trend, cm = [], 0, 0.0
    for i in range(1, len(c)):
        dm, pdm = h[i] - l[i], h[i - 1] - l[i - 1]
        key, pkey = h[i] + l[i] + c[i], h[i - 1] + l[i - 1] + c[i - 1]
        t = 1 if key > pkey else -1 if key < pkey else trend
        cm = cm + dm if (t == trend and trend != 0) else pdm + dm
        trend = t
        vf.append(0.0 if cm == 0 else t * abs(2 * (dm / cm - 1)) * v[i] * 100)
    vf = np.array(vf)

    want = np.concatenate([[NAN], ema(vf, 4) - ema(vf, 9)])
    assert_close(T.KVO(4, 9).batch(h, l, c, v), want, rel=1e-7)


def test_demand_index():
    d = T.DemandIndex(2)
    assert run(d, [flat(10, 1), flat(10, 1)]) == [None, None]
    # Unchanged price: equal pressures, both freshly seeded, 0.0.
    assert d.update(flat(10, 1)) == 0.0
    z = T.DemandIndex(2)
    assert run(z, [flat(0, 1), flat(0, 1), flat(0, 1)]) == [None, None, 0.0] and z.is_ready()
    up = T.DemandIndex(2)
    out = run(up, [hlcv(11, 9, 10, 1), hlcv(12, 10, 11, 1), hlcv(13, 11, 12, 1)])
    p, pp = 12.0, 11.0
    ar = (3 + 3) / 2  # two-bar ranges 12-9 and 13-10
    r = (p - pp) / pp
    x = min(abs(r) * (p * 3.0) / ar, 88.0)
    assert out[2] == pytest.approx((1 - math.exp(-x)) * 100)


def test_ease_of_movement():
    e = T.EaseOfMovement(1)
    assert e.update(hlcv(2, 0, 1, 1)) is None
    assert e.update(hlcv(3, 1, 2, 200000000)) == 1.0
    with pytest.raises(ValueError, match="^high, low, volume must be equal length$"):
        e.batch([1.0] * 3, [1.0] * 3, [1.0] * 2)


def test_ease_of_movement_reference():
    h, l, v = (np.array(x) for x in columns(BARS, ("high", "low", "volume")))
    m = (l + h) * 0.5
    raw = np.where(v[1:] != 0, (np.diff(m) * (h - l)[1:]) * 1000.0 / np.where(v[1:] != 0, v[1:], 1), 0.0)
    n = 5
    want = [NAN] * n + [raw[i - n + 1:i + 1].mean() for i in range(n - 1, len(raw))]
    assert_close(T.EaseOfMovement(n, 1000.0).batch(h, l, v), want, rel=1e-7)
