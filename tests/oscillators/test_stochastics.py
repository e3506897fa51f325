"""Stochastic, SMI, KasePermissionStochastic and WilliamsR: hand values, NumPy
references, flat %D windows and the constructor checks."""
import math
import random

import numpy as np
import pytest

import tavelo
from candle_series import (MAX_TEXT, ZERO_TEXT, arrays, candles, ema_stage, feed, hlc_bar,
                           present, rolling_max, rolling_mean, rolling_min)
from flat_levels import flat_candles, moving_candles
from harness import bits, check_batch_equals_update


def bar(h, l, c):
    return (c, h, l, c, 0.0, 0)


def flat(p):
    return (p, p, p, p, 0.0, 0)


# ---- NumPy references


@pytest.mark.parametrize("k,d", [(14, 3), (1, 1), (5, 1), (30, 9)])
def test_stochastic_numpy_reference(k, d):
    bars = candles(600, seed=k + d)
    h, l, c = arrays(bars, ("high", "low", "close"))
    m = np.asarray(tavelo.Stochastic(k, d).batch(h, l, c).tolist())
    hh, ll = rolling_max(h, k), rolling_min(l, k)
    r = hh - ll
    pct_k = np.where(r == 0.0, 50.0, ((c[k - 1:] - ll) * 100.0) / np.where(r == 0.0, 1.0, r))
    first = k + d - 2
    assert np.all(np.isnan(m[:first]))
    # %K is the plain formula, bit for bit; %D the mean of the last d %K values.
    assert [bits(v) for v in m[first:, 0]] == [bits(v) for v in pct_k[d - 1:]]
    np.testing.assert_allclose(m[first:, 1], rolling_mean(pct_k, d), rtol=1e-12, atol=1e-10)


@pytest.mark.parametrize("n", [1, 14, 40])
def test_williams_r_numpy_reference(n):
    bars = candles(600, seed=n)
    h, l, c = arrays(bars, ("high", "low", "close"))
    got = np.asarray(tavelo.WilliamsR(n).batch(h, l, c))
    hh, ll = rolling_max(h, n), rolling_min(l, n)
    r = hh - ll
    want = np.where(r == 0.0, -50.0, ((hh - c[n - 1:]) * -100.0) / np.where(r == 0.0, 1.0, r))
    assert np.all(np.isnan(got[:n - 1]))
    assert [bits(v) for v in got[n - 1:]] == [bits(v) for v in want]


def smi_reference(bars, n, d, d2):
    h, l, c = arrays(bars, ("high", "low", "close"))
    hh, ll = rolling_max(h, n), rolling_min(l, n)
    dist = c[n - 1:] - (hh + ll) * 0.5
    e2 = present(ema_stage(present(ema_stage(dist, d)), d2))
    e4 = present(ema_stage(present(ema_stage(hh - ll, d)), d2))
    out, last = [], None
    for a, b in zip(e2, e4):
        if b > 0.0:
            last = (a * 100.0) / (b * 0.5)
        out.append(last)
    return out


@pytest.mark.parametrize("n,d,d2", [(5, 3, 3), (1, 1, 1), (13, 25, 2)])
def test_smi_reference(n, d, d2):
    bars = candles(600, seed=n * d)
    got = tavelo.SMI(n, d, d2).batch(*arrays(bars, ("high", "low", "close")))
    first = n + d + d2 - 3
    assert all(np.isnan(got[:first]))
    want = smi_reference(bars, n, d, d2)
    np.testing.assert_allclose(np.asarray(got[first:]), np.asarray(want, dtype=float),
                               rtol=1e-9, atol=1e-9)


@pytest.mark.parametrize("length,smooth", [(9, 3), (1, 1), (30, 8)])
def test_kase_permission_reference(length, smooth):
    bars = candles(600, seed=length)
    h, l, c = arrays(bars, ("high", "low", "close"))
    m = np.asarray(tavelo.KasePermissionStochastic(length, smooth).batch(h, l, c).tolist())
    hh, ll = rolling_max(h, length), rolling_min(l, length)
    raw = np.where(hh > ll, ((c[length - 1:] - ll) * 100.0) / np.where(hh > ll, hh - ll, 1.0), 50.0)
    fast = present(ema_stage(raw, smooth))
    slow = present(ema_stage(fast, smooth))
    first = length + 2 * smooth - 3
    assert np.all(np.isnan(m[:first]))
    np.testing.assert_allclose(m[first:, 0], fast[smooth - 1:], rtol=1e-12, atol=1e-10)
    np.testing.assert_allclose(m[first:, 1], slow, rtol=1e-12, atol=1e-10)


# ---- hand values


def test_stochastic_hand_values():
    s = tavelo.Stochastic(3, 1)
    # Two equal highest highs: the older leaves the window, the newer keeps HH at 5.
    out = feed(s, [bar(5.0, 1.0, 3.0), bar(5.0, 2.0, 4.0), bar(4.0, 2.0, 2.0), bar(3.0, 2.0, 2.5)])
    assert out[:2] == [None, None]
    assert out[2] == (((2.0 - 1.0) * 100.0) / 4.0,) * 2  # close at 2 in [1, 5]
    assert out[3] == (((2.5 - 2.0) * 100.0) / 3.0,) * 2  # window [2, 5] after candle 1 left
    # Flat window: %K is exactly 50; a close at the lowest low is exactly 0.
    assert feed(tavelo.Stochastic(2, 2), [flat(7.0)] * 3)[1:] == [None, (50.0, 50.0)]
    assert tavelo.Stochastic(1, 1).update(bar(3.0, 1.0, 1.0)) == (0.0, 0.0)
    top = tavelo.Stochastic(1, 1).update(bar(0.3, 0.1, 0.3))
    assert top[0] == ((0.3 - 0.1) * 100.0) / (0.3 - 0.1)
    # %D is the mean of the last d %K values.
    s = tavelo.Stochastic(1, 2)
    assert feed(s, [bar(2.0, 0.0, 1.0), bar(4.0, 0.0, 1.0)]) == [None, (25.0, 37.5)]
    assert s.is_ready()


def test_smi_hand_values():
    # Periods 1: SMI = (c - (h + l) / 2) x 100 / ((h - l) x 0.5).
    s = tavelo.SMI(1, 1, 1)
    assert s.update(bar(2.0, 0.0, 2.0)) == 100.0
    assert s.update(bar(2.0, 0.0, 0.0)) == -100.0
    assert s.update(bar(4.0, 1.0, 3.0)) == ((3.0 - 2.5) * 100.0) / (3.0 * 0.5)
    # A flat candle gives a zero smoothed range: the last value is repeated,
    # by update and by batch alike.
    assert s.update(flat(3.0)) == ((3.0 - 2.5) * 100.0) / (3.0 * 0.5)
    b = tavelo.SMI(1, 1, 1)
    got = b.batch([2.0, 5.0, 5.0], [0.0, 5.0, 5.0], [2.0, 5.0, 5.0])
    assert list(got) == [100.0, 100.0, 100.0]
    # Only flat candles: never a value, never ready.
    f = tavelo.SMI()
    assert feed(f, [flat(10.0)] * 30) == [None] * 30 and not f.is_ready()
    # The first value comes once the double-smoothed range is positive.
    assert feed(f, [bar(11.0, 9.0, 10.5)])[0] is not None and f.is_ready()


def test_kase_permission_hand_values():
    k = tavelo.KasePermissionStochastic(2, 1)
    out = feed(k, [bar(2.0, 1.0, 1.5), bar(4.0, 2.0, 3.0), flat(3.0), flat(3.0)])
    assert out[0] is None
    assert out[1] == (((3.0 - 1.0) * 100.0) / 3.0,) * 2  # smooth 1: fast = slow = raw
    assert out[2] == (((3.0 - 2.0) * 100.0) / 2.0,) * 2
    assert out[3] == (50.0, 50.0)  # a flat window takes raw = 50
    # Defaults: the first pair at the 13th candle.
    d = tavelo.KasePermissionStochastic()
    out = feed(d, [hlc_bar(b) for b in candles(13, seed=1, flat=(100, 0))])
    assert out[:12] == [None] * 12 and out[12] is not None


def test_williams_r_hand_values():
    w = tavelo.WilliamsR(3)
    out = feed(w, [bar(5.0, 1.0, 3.0), bar(4.0, 2.0, 4.0), bar(3.0, 2.0, 5.0 - 2.0)])
    assert out[:2] == [None, None]
    assert out[2] == ((5.0 - 3.0) * -100.0) / 4.0
    # A close at the highest high answers -0.0; at the lowest low about -100.
    top = tavelo.WilliamsR(1).update(bar(2.0, 1.0, 2.0))
    assert top == 0.0 and bits(top) == bits(-0.0)
    assert tavelo.WilliamsR(1).update(bar(0.3, 0.1, 0.1)) == ((0.3 - 0.1) * -100.0) / (0.3 - 0.1)
    assert feed(tavelo.WilliamsR(2), [flat(4.0)] * 3)[1:] == [-50.0, -50.0]


# ---- flat %D windows
#
# %D is the mean of the last d %K values, kept as a running sum: over d equal
# %K values it would land a residue of the earlier values off them
# (50.000000000000036 after movement at 0.3). A window of equal %K values
# answers that %K itself; every other window answers the running mean, with
# the bits the plain SMA of the %K column gives.

# (k, d): windows of 2 to 4 %K values are compared value by value, longer ones
# (and d = 1) read 64 bars at a time; d = 70 spans more than one such block.
FLAT_PERIODS = [(14, 3), (5, 1), (3, 2), (2, 4), (14, 5), (3, 7), (2, 50), (4, 70)]
# Bars of movement before the flat stretch: after these the running sum of
# (14, 3) lands off 50 at each level below (as most of the others do).
MOVING = 225


def stochastic_rows(k, d, bars):
    """update's rows, after checking batch against update (also split, once
    inside the flat stretch and once just before the %D windows turn flat)."""
    cols = lambda a, b: [[bar[j] for bar in bars[a:b]] for j in (1, 2, 3)]
    n = len(bars)
    splits = [(MOVING + k + d // 2) / n, (MOVING + k + d - 3) / n, 0.5]
    return check_batch_equals_update(lambda: tavelo.Stochastic(k, d), [(b,) for b in bars],
                                     cols, width=2, splits=splits)


@pytest.mark.parametrize("level", [10.46, 0.3, 1.17])
@pytest.mark.parametrize("k,d", FLAT_PERIODS)
def test_d_is_exactly_50_once_its_window_holds_only_flat_bars(k, d, level):
    bars = moving_candles(MOVING, level) + flat_candles(level, k + d + 40, MOVING)
    rows = stochastic_rows(k, d, bars)
    flat_k = MOVING + k - 1  # the first bar whose %K window has no range
    assert all(bits(r[0]) == bits(50.0) for r in rows[flat_k:])
    assert all(bits(r[1]) == bits(50.0) for r in rows[flat_k + d - 1:]), [
        (i, r) for i, r in enumerate(rows) if i >= flat_k + d - 1 and r[1] != 50.0][:3]


def tick_bars(n, seed, repeat):
    """Cent-tick bars: each bar repeats the one before with probability
    `repeat`, else moves its close 1 to 3 ticks and spans 0 to 2 ticks about
    it, so that %K values repeat (runs of 50, 0, 100 and others)."""
    rng = random.Random(seed)
    out, c, bar = [], 10000, None
    for i in range(n):
        if bar is None or rng.random() >= repeat:
            c += rng.choice((-3, -2, -1, 1, 2, 3))
            h, l = c + rng.randint(0, 2), c - rng.randint(0, 2)
            bar = (c / 100.0, h / 100.0, l / 100.0, c / 100.0)
        out.append((*bar, 1.0, i))
    return out


@pytest.mark.parametrize("k,d,repeat", [(14, 3, 0.7), (1, 2, 0.7), (2, 3, 0.7), (3, 4, 0.7),
                                         (1, 5, 0.7), (5, 9, 0.85), (1, 70, 0.97)])
def test_d_over_repeating_k_values(k, d, repeat):
    bars = tick_bars(3000, seed=k * 100 + d, repeat=repeat)
    rows = stochastic_rows(k, d, bars)
    only_k = tavelo.Stochastic(k, 1)
    ks = np.array([np.nan if r is None else r[0] for r in map(only_k.update, bars)])
    # The SMA of the %K column, row by row: the running mean %D keeps.
    sma = tavelo.SMA(d)
    means = [sma.update(v) if not math.isnan(v) else None for v in ks]
    flat_windows = 0
    for i, r in enumerate(rows):
        if means[i] is None:
            assert math.isnan(r[1])
            continue
        window = ks[i - d + 1:i + 1]
        if (window == ks[i]).all():
            flat_windows += 1
            assert bits(r[1]) == bits(ks[i]), (i, r, window)
        else:
            assert bits(r[1]) == bits(means[i]), (i, r, window)
    assert flat_windows > 20  # the columns hold enough flat windows to tell


def test_a_window_one_unit_off_keeps_its_bits():
    # A close a unit in the last place above the middle of a range of 2 gives
    # a %K just off 50: no window holding it is flat.
    up = math.nextafter(1.0, 2.0)
    closes = [1.0, 1.0, up, 1.0, 1.0, up, 1.0]
    got = feed(tavelo.Stochastic(1, 3), [bar(2.0, 0.0, c) for c in closes])
    k_up = (up * 100.0) / 2.0
    assert k_up != 50.0
    sma = tavelo.SMA(3)
    want = [sma.update(k_up if c == up else 50.0) for c in closes]
    assert [None if g is None else bits(g[1]) for g in got] == [
        None if w is None else bits(w) for w in want]


# ---- constructor checks


@pytest.mark.parametrize("cls,args,text", [
    ("Stochastic", (0, 3), ZERO_TEXT),
    ("Stochastic", (14, 0), ZERO_TEXT),
    ("Stochastic", (0, 17_000_000), ZERO_TEXT),
    ("Stochastic", (14, 16_777_217), MAX_TEXT),
    ("Stochastic", (16_777_217, 3), MAX_TEXT),  # the window is allocated: bounded too
    ("SMI", (0, 3, 3), ZERO_TEXT),
    ("SMI", (5, 0, 3), ZERO_TEXT),
    ("SMI", (5, 3, 0), ZERO_TEXT),
    ("SMI", (20_000_000, 0, 3), ZERO_TEXT),
    ("SMI", (5, 16_777_217, 3), MAX_TEXT),
    ("SMI", (5, 3, 16_777_217), MAX_TEXT),
    ("SMI", (16_777_217, 3, 3), MAX_TEXT),  # the rings are allocated: bounded too
    ("KasePermissionStochastic", (0, 20_000_000), ZERO_TEXT),
    ("KasePermissionStochastic", (5, 20_000_000), MAX_TEXT),
    ("KasePermissionStochastic", (20_000_000, 0), MAX_TEXT),
    ("KasePermissionStochastic", (5, 0), ZERO_TEXT),
    ("WilliamsR", (0,), ZERO_TEXT),
    ("WilliamsR", (16_777_217,), MAX_TEXT),
    ("Stochastic", (2**64 - 1, 2**64 - 1), MAX_TEXT),
])
def test_constructor_errors(cls, args, text):
    with pytest.raises(ValueError) as e:
        getattr(tavelo, cls)(*args)
    assert str(e.value) == text


def test_largest_smoothing_periods_are_accepted():
    s = tavelo.Stochastic(2, 16_777_216)
    assert s.warmup_period() == 16_777_217 and s.periods == (2, 16_777_216)
    assert tavelo.SMI(2, 16_777_216, 1).warmup_period() == 16_777_217
