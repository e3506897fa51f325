"""CCI, StochasticCCI, WaveTrend, PGO and UltimateOscillator: hand values,
references and the constructor checks."""
import math

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import tavelo
from candle_series import (MAX_TEXT, ZERO_TEXT, arrays, candles, ema_stage, feed, hlc_bar,
                           present, rolling_max, rolling_min, rolling_sum)
from harness import bits


def bar(h, l, c):
    return (c, h, l, c, 0.0, 0)


def flat(p):
    return (p, p, p, p, 0.0, 0)


def nan_prefix(values, count):
    return all(math.isnan(v) for v in values[:count])


# ---- CCI and StochasticCCI


def cci_reference(bars, n):
    h, l, c = arrays(bars, ("high", "low", "close"))
    tp = ((h + l) + c) / 3.0
    win = sliding_window_view(tp, n)
    mean = win.mean(axis=1)
    md = np.abs(win - mean[:, None]).mean(axis=1)
    return np.where(md == 0.0, 0.0, (tp[n - 1:] - mean) / np.where(md == 0.0, 1.0, md * 0.015))


@pytest.mark.parametrize("n", [2, 20, 50])
def test_cci_numpy_reference(n):
    bars = candles(700, seed=n, flat=(10_000, 0))
    got = np.asarray(tavelo.CCI(n).batch(*arrays(bars, ("high", "low", "close"))))
    assert nan_prefix(got, n - 1)
    np.testing.assert_allclose(got[n - 1:], cci_reference(bars, n), rtol=1e-8, atol=1e-8)


# With n = 3 the index is bounded by +-100 and often sits at a bound up to
# rounding, which makes the stochastic of it ill-conditioned: larger windows only.
@pytest.mark.parametrize("n", [5, 14])
def test_stochastic_cci_reference(n):
    bars = candles(700, seed=n, flat=(10_000, 0))
    cci = cci_reference(bars, n)
    lo, hi = rolling_min(cci, n), rolling_max(cci, n)
    want = np.where(hi - lo == 0.0, 50.0, ((cci[n - 1:] - lo) / (hi - lo)) * 100.0)
    got = np.asarray(tavelo.StochasticCCI(n).batch(*arrays(bars, ("high", "low", "close"))))
    assert nan_prefix(got, 2 * n - 2)
    np.testing.assert_allclose(got[2 * n - 2:], want, rtol=1e-7, atol=1e-7)


def test_cci_hand_values():
    # Mean 2, mean deviation 2/3: (3 - 2) / ((2/3) x 0.015) in float64.
    assert feed(tavelo.CCI(3), [flat(1.0), flat(2.0), flat(3.0)]) == [None, None, 100.00000000000001]
    assert feed(tavelo.CCI(3), [flat(5.0)] * 5)[2:] == [0.0] * 3
    assert feed(tavelo.CCI(1), [bar(3.0, 1.0, 2.0), flat(4.0)]) == [0.0, 0.0]
    # A typical price at the window mean answers 0 although the deviation is not 0.
    assert feed(tavelo.CCI(3), [flat(1.0), flat(3.0), flat(2.0)])[2] == 0.0


def test_cci_zero_window_answers_zero():
    # Typical prices 1.1, 0.2, 0.6, 0.3, 0.6 then zeros: the running sum, added
    # and subtracted term by term between its per-lap re-sums, keeps a residue
    # once only zeros are held (answering 66.67 from it); the empty window gives 0.
    out = feed(tavelo.CCI(3), [flat(p) for p in (1.1, 0.2, 0.6, 0.3, 0.6, 0.0, 0.0, 0.0)])
    assert out[-1] == 0.0 and bits(out[-1]) == bits(0.0)


def test_cci_recovers_after_an_overflowing_price():
    # high + low overflows: the typical price is infinite while that candle is held;
    # once it has left, the sum is rebuilt from the window at once.
    big = 1.7e308
    c = tavelo.CCI(3)
    out = feed(c, [flat(1.0), flat(2.0), flat(3.0), (big, big, big, big, 0.0, 0)]
               + [flat(1.0), flat(2.0), flat(3.0)])
    assert math.isnan(out[3])
    assert out[-1] == 100.00000000000001


def test_stochastic_cci_hand_values():
    assert feed(tavelo.StochasticCCI(1), [bar(3.0, 1.0, 2.0)] * 3) == [50.0] * 3
    assert feed(tavelo.StochasticCCI(3), [flat(4.0)] * 6)[4:] == [50.0, 50.0]
    s = tavelo.StochasticCCI(2)
    # CCI(2) of typical prices 1, 2, 1: 66.67, -66.67; then the stochastic of them.
    out = feed(s, [flat(1.0), flat(2.0), flat(1.0), flat(3.0)])
    assert out[:2] == [None, None] and out[2] == 0.0 and out[3] == 100.0


# ---- WaveTrend


def wave_trend_reference(bars, ch, avg, sig):
    """The stage chain in plain arithmetic (no guard is reached on this data)."""
    h, l, c = arrays(bars, ("high", "low", "close"))
    ap = ((h + l) + c) / 3.0
    m = ema_stage(ap, ch)
    pairs = [(a, x) for a, x in zip(ap, m) if x is not None]
    dev = ema_stage([abs(a - x) for a, x in pairs], ch)
    ci = [(a - x) / (d * 0.015) for (a, x), d in zip(pairs, dev) if d is not None]
    wave = present(ema_stage(ci, avg))
    signal = np.convolve(wave, np.ones(sig) / sig, "valid")
    return wave[sig - 1:], signal


@pytest.mark.parametrize("ch,avg,sig", [(10, 21, 4), (3, 5, 2), (2, 1, 1)])
def test_wave_trend_reference(ch, avg, sig):
    bars = candles(500, seed=ch + avg, flat=(10_000, 0))
    m = np.asarray(tavelo.WaveTrend(ch, avg, sig).batch(*arrays(bars, ("high", "low", "close"))).tolist())
    first = 2 * ch + avg + sig - 4
    assert np.all(np.isnan(m[:first]))
    wave, signal = wave_trend_reference(bars, ch, avg, sig)
    np.testing.assert_allclose(m[first:, 0], wave, rtol=1e-9, atol=1e-9)
    np.testing.assert_allclose(m[first:, 1], signal, rtol=1e-9, atol=1e-9)


def test_wave_trend_hand_values():
    # First pair at candle 2 x 10 + 21 + 4 - 3 = 42.
    w = tavelo.WaveTrend()
    out = feed(w, [hlc_bar(b) for b in candles(42, seed=2, flat=(100, 0))])
    assert out[:41] == [None] * 41 and out[41] is not None and w.is_ready()
    # One typical price throughout: the deviation stays within the guard, the
    # channel index is 0 and both lines are exactly 0.
    assert feed(tavelo.WaveTrend(), [flat(1234.5)] * 50)[41:] == [(0.0, 0.0)] * 9
    assert feed(tavelo.WaveTrend(1, 1, 1), [bar(3.0, 1.0, 2.5), bar(9.0, 2.0, 3.0)]) == \
        [(0.0, 0.0), (0.0, 0.0)]


def test_wave_trend_guard_scales_with_the_channel():
    # WaveTrend(2, 1, 1) on a channel of 1e6 that then steps up by `step`: the
    # deviation average is a fraction of the step. The guard is relative to the
    # channel's size (16 eps x 1e6, about 3.6e-9): a step of 2^-32 stays below it
    # and the index is exactly 0; a step of 2^-20 is well above it.
    def last_wave(step):
        w = tavelo.WaveTrend(2, 1, 1)
        return feed(w, [flat(1e6), flat(1e6), flat(1e6 + step), flat(1e6 + step)])[-1][0]
    assert last_wave(2 ** -32) == 0.0
    assert last_wave(2 ** -20) != 0.0
    # Below 1 the guard is absolute (16 eps, about 3.6e-15): on a channel of
    # 1e-3 a step of 1e-15 is guarded, one of 1e-12 is not.
    for step, guarded in ((1e-15, True), (1e-12, False)):
        w = tavelo.WaveTrend(2, 1, 1)
        out = feed(w, [flat(1e-3), flat(1e-3), flat(1e-3 + step)])[-1]
        assert (out == (0.0, 0.0)) == guarded


# ---- PGO


def test_pgo_hand_values():
    p = tavelo.PGO(2)
    out = feed(p, [bar(101.0, 99.0, 100.0), bar(90.0, 85.0, 88.0)])
    # A gap: the true range of the second candle is |85 - 100| = 15, not 5.
    assert out == [None, (88.0 - (100.0 + 88.0) / 2.0) / ((2.0 + 15.0) / 2.0)]
    assert p.is_ready()
    # Period 1: the average is the close itself.
    assert feed(tavelo.PGO(1), [bar(3.0, 1.0, 2.0), bar(5.0, 2.0, 4.0)]) == [0.0, 0.0]
    # Flat from the start: no range, no value, not ready.
    f = tavelo.PGO(3)
    assert feed(f, [flat(5.0)] * 10) == [None] * 10 and not f.is_ready()


def test_pgo_repeats_last_value_without_range():
    # Period 1 (alpha 1): the range average is the latest true range; a flat
    # candle at the previous close has none, so the last value stands.
    p = tavelo.PGO(1)
    assert feed(p, [flat(2.0), flat(2.0)]) == [None, None]
    assert p.update(bar(3.0, 2.0, 3.0)) == 0.0
    assert p.update(flat(3.0)) == 0.0 and p.is_ready()


def pgo_reference(bars, n):
    h, l, c = arrays(bars, ("high", "low", "close"))
    prev = np.concatenate([[np.nan], c[:-1]])
    tr = np.fmax(np.fmax(h - l, np.abs(h - prev)), np.abs(l - prev))
    atr = present(ema_stage(tr, n))
    sma = np.convolve(c, np.ones(n) / n, "valid")
    return (c[n - 1:] - sma) / atr


@pytest.mark.parametrize("n", [2, 14, 30])
def test_pgo_reference(n):
    bars = candles(500, seed=n, flat=(10_000, 0))
    got = np.asarray(tavelo.PGO(n).batch(*arrays(bars, ("high", "low", "close"))))
    assert nan_prefix(got, n - 1)
    np.testing.assert_allclose(got[n - 1:], pgo_reference(bars, n), rtol=1e-9, atol=1e-9)


# ---- UltimateOscillator


def uo_reference(bars, s, m, lg):
    h, l, c = arrays(bars, ("high", "low", "close"))
    p = c[:-1]
    h, l, c = h[1:], l[1:], c[1:]
    tl, th = np.minimum(l, p), np.maximum(h, p)
    bp, tr = c - tl, th - tl
    longest = max(s, m, lg)

    def avg(w, weight, empty):
        b, t = rolling_sum(bp, w), rolling_sum(tr, w)
        a = np.where(t == 0.0, empty, (b / np.where(t == 0.0, 1.0, t)) * weight)
        return a[longest - w:]
    return ((avg(m, 2.0, 1.0) + avg(s, 4.0, 2.0)) + avg(lg, 1.0, 0.5)) * 100.0 / 7.0


@pytest.mark.parametrize("s,m,lg", [(7, 14, 28), (28, 14, 7), (1, 1, 1), (2, 9, 3)])
def test_ultimate_oscillator_reference(s, m, lg):
    bars = candles(600, seed=s * m, flat=(10_000, 0))
    u = tavelo.UltimateOscillator(s, m, lg)
    got = np.asarray(u.batch(*arrays(bars, ("high", "low", "close"))))
    first = max(s, m, lg)
    assert nan_prefix(got, first)
    np.testing.assert_allclose(got[first:], uo_reference(bars, s, m, lg), rtol=1e-9, atol=1e-9)
    assert u.value == got[-1]


def test_ultimate_oscillator_hand_values():
    u = tavelo.UltimateOscillator()
    assert u.value is None
    assert feed(u, [flat(3.0)] * 30)[28:] == [50.0, 50.0] and u.value == 50.0
    # Every close at its high, no gaps: 100; every close at the true low: 0.
    up = [bar(i + 1.0, float(i), i + 1.0) for i in range(5)]
    assert feed(tavelo.UltimateOscillator(1, 2, 3), up)[3:] == [100.0, 100.0]
    down = [bar(10.0 - i, 9.0 - i, 9.0 - i) for i in range(5)]
    assert feed(tavelo.UltimateOscillator(1, 2, 3), down)[3:] == [0.0, 0.0]
    # Windows of 1: the latest pair only, weights 4 + 2 + 1 over 7.
    one = tavelo.UltimateOscillator(1, 1, 1)
    assert feed(one, [flat(2.0), bar(3.0, 1.0, 2.5)]) == \
        [None, (((0.75 * 2.0 + 0.75 * 4.0) + 0.75) * 100.0) / 7.0]


def test_ultimate_oscillator_sums_are_rebuilt_once_a_dwarfing_range_has_left():
    # A bar reaching up to 1e20 among bars of a walk around 100: its true range
    # and the next bar's (whose previous close is 1e20) dwarf the others, which
    # are rounded away in the running sums while they are held. Once both have
    # left every window, the sums are rebuilt and the value matches its
    # definition again instead of staying outside 0 to 100 for good.
    bars = candles(120, seed=9, flat=(10_000, 0))
    o, h, l, c, v, t = bars[20]
    bars[20] = (o, 1e20, l, 1e20, v, t)
    got = feed(tavelo.UltimateOscillator(2, 5, 3), bars)
    want = uo_reference(bars, 2, 5, 3)  # want[j] belongs to bar j + 5
    for i in range(27, 120):
        assert got[i] == pytest.approx(want[i - 5], rel=1e-9), i


def test_ultimate_oscillator_zero_windows_after_moves():
    # After moves, a window holding only flat pairs counts 0.5 at its weight:
    # the running sums keep no residue of the pairs that left (which made the
    # flat tail answer -42.857..., outside 0 to 100).
    u = tavelo.UltimateOscillator(1, 2, 3)
    out = feed(u, [flat(p) for p in (0.1, 0.3, 0.2, 0.7, 0.7, 0.7, 0.7, 0.7)])
    assert out[:3] == [None] * 3
    assert out[4] == (((((0.7 - 0.2) / (0.7 - 0.2)) * 2.0 + 2.0) + 0.5 / 0.6) * 100.0) / 7.0
    assert out[6:] == [50.0, 50.0]


@pytest.mark.parametrize("cls,args,text", [
    ("CCI", (0,), ZERO_TEXT), ("CCI", (16_777_217,), MAX_TEXT),
    ("StochasticCCI", (0,), ZERO_TEXT), ("StochasticCCI", (16_777_217,), MAX_TEXT),
    ("WaveTrend", (0, 21, 4), ZERO_TEXT), ("WaveTrend", (10, 0, 4), ZERO_TEXT),
    ("WaveTrend", (10, 21, 0), ZERO_TEXT), ("WaveTrend", (16_777_217, 0, 4), ZERO_TEXT),
    ("WaveTrend", (16_777_217, 21, 4), MAX_TEXT), ("WaveTrend", (10, 16_777_217, 4), MAX_TEXT),
    ("WaveTrend", (10, 21, 16_777_217), MAX_TEXT),
    ("PGO", (0,), ZERO_TEXT), ("PGO", (16_777_217,), MAX_TEXT),
    ("UltimateOscillator", (0, 14, 28), ZERO_TEXT), ("UltimateOscillator", (7, 0, 28), ZERO_TEXT),
    ("UltimateOscillator", (7, 14, 0), ZERO_TEXT),
    # The pair ring is allocated for the longest window: every window is bounded.
    ("UltimateOscillator", (16_777_217, 14, 28), MAX_TEXT),
    ("UltimateOscillator", (7, 16_777_217, 28), MAX_TEXT),
    ("UltimateOscillator", (7, 14, 2**64 - 1), MAX_TEXT),
    ("UltimateOscillator", (2**64 - 1, 0, 1), ZERO_TEXT),
])
def test_constructor_errors(cls, args, text):
    with pytest.raises(ValueError) as e:
        getattr(tavelo, cls)(*args)
    assert str(e.value) == text


def test_largest_windows_are_accepted():
    assert tavelo.CCI(16_777_216).warmup_period() == 16_777_216
    assert tavelo.WaveTrend(1, 1, 16_777_216).warmup_period() == 16_777_216
