"""IMI, the awesome oscillator family, BalanceOfPower, Qstick and ElderRay: hand
values, NumPy references and the constructor checks."""
import math

import numpy as np
import pytest

import tavelo
from candle_series import (HIGH_BELOW_LOW, MAX_TEXT, NAN, NOT_FINITE, ZERO_TEXT, arrays, candles,
                           ema_stage, feed, present, rolling_mean, rolling_sum)
from harness import bits


def body(o, c):
    """A candle with the given open and close and no wicks."""
    return (o, max(o, c), min(o, c), c, 0.0, 0)


def hl(h, l):
    return (l, h, l, l, 0.0, 0)


# ---- IMI


@pytest.mark.parametrize("n", [1, 3, 14])
def test_imi_numpy_reference(n):
    bars = candles(600, seed=n)
    o, h, l, c = arrays(bars, ("open", "high", "low", "close"))
    d = c - o
    g, s = rolling_sum(np.maximum(d, 0.0), n), rolling_sum(np.maximum(-d, 0.0), n)
    want = np.where(g + s == 0.0, 50.0, g * 100.0 / np.where(g + s == 0.0, 1.0, g + s))
    got = np.asarray(tavelo.IMI(n).batch(o, h, l, c))
    assert np.all(np.isnan(got[:n - 1]))
    np.testing.assert_allclose(got[n - 1:], want, rtol=1e-9, atol=1e-9)


def test_imi_hand_values():
    i = tavelo.IMI(3)
    assert feed(i, [body(0.0, 1.0), body(1.0, 0.0), body(0.0, 2.0)]) == [None, None, 75.0]
    assert i.is_ready() and i.warmup_period() == 3
    assert feed(tavelo.IMI(2), [body(5.0, 5.0)] * 3)[1:] == [50.0, 50.0]
    assert feed(tavelo.IMI(1), [body(1.0, 2.0), body(2.0, 1.0), body(3.0, 3.0)]) == [100.0, 0.0, 50.0]
    # Volume is validated although the index never reads it.
    with pytest.raises(ValueError) as e:
        tavelo.IMI(1).update((1.0, 2.0, 1.0, 2.0, -1.0, 0))
    assert str(e.value) == "invalid candle: volume must be non-negative"


def test_imi_zero_window_answers_fifty():
    # Bodies 0.1 and 0.2 leave a residue in the running gain sum once they have
    # gone (which answered 100); a window of dojis answers 50.
    out = feed(tavelo.IMI(2), [body(0.0, 0.1), body(0.0, 0.2), body(0.0, 0.0), body(0.0, 0.0)])
    assert out == [None, 100.0, 100.0, 50.0]


def test_imi_recovers_after_an_overflowing_body():
    big = 1.7e308
    out = feed(tavelo.IMI(2), [body(-big, big), body(0.0, 1.0), body(0.0, 1.0), body(1.0, 0.0)])
    assert math.isnan(out[1])  # inf / inf while the overflowing body is held
    assert out[2:] == [100.0, 50.0]


def test_imi_sums_are_rebuilt_once_a_dwarfing_body_has_left():
    # One absurd body of 1e20 among bodies of about 1: the bodies added while it
    # is held are rounded away in the running gain sum; once it has left, the
    # sums are rebuilt from the window and the index matches its definition.
    rng = np.random.default_rng(4)
    bodies = list(rng.normal(size=60))
    bodies[10] = 1e20
    bars = [body(100.0, 100.0 + b) for b in bodies]
    got = feed(tavelo.IMI(4), bars)
    d = np.asarray(bodies)
    g, s = rolling_sum(np.maximum(d, 0.0), 4), rolling_sum(np.maximum(-d, 0.0), 4)
    for i in range(14, 60):
        want = 50.0 if g[i - 3] + s[i - 3] == 0 else g[i - 3] * 100.0 / (g[i - 3] + s[i - 3])
        assert got[i] == pytest.approx(want, rel=1e-12), i


# ---- the awesome oscillator family


def ao_reference(bars, fast, slow):
    h, l = arrays(bars, ("high", "low"))
    m = (h + l) * 0.5
    return rolling_mean(m, fast)[slow - fast:] - rolling_mean(m, slow)


@pytest.mark.parametrize("fast,slow", [(5, 34), (1, 2), (10, 60)])
def test_awesome_oscillator_reference(fast, slow):
    bars = candles(600, seed=slow)
    got = np.asarray(tavelo.AwesomeOscillator(fast, slow).batch(*arrays(bars, ("high", "low"))))
    assert np.all(np.isnan(got[:slow - 1]))
    np.testing.assert_allclose(got[slow - 1:], ao_reference(bars, fast, slow), rtol=0, atol=1e-9)


@pytest.mark.parametrize("fast,slow,sig", [(5, 34, 5), (3, 8, 12)])
def test_accelerator_and_histogram_reference(fast, slow, sig):
    bars = candles(600, seed=sig)
    cols = arrays(bars, ("high", "low"))
    ao = ao_reference(bars, fast, slow)
    ac = np.asarray(tavelo.AcceleratorOscillator(fast, slow, sig).batch(*cols))
    assert np.all(np.isnan(ac[:slow + sig - 2]))
    np.testing.assert_allclose(ac[slow + sig - 2:], ao[sig - 1:] - rolling_mean(ao, sig), atol=1e-9)
    hist = np.asarray(tavelo.AwesomeOscillatorHistogram(fast, slow, sig).batch(*cols))
    assert np.all(np.isnan(hist[:slow + sig - 1]))
    np.testing.assert_allclose(hist[slow + sig - 1:], ao[sig:] - ao[:-sig], atol=1e-9)


def test_awesome_family_hand_values():
    ao = tavelo.AwesomeOscillator(1, 2)
    assert feed(ao, [hl(2.0, 0.0), hl(5.0, 3.0), hl(3.0, 3.0)]) == [None, 4.0 - 2.5, 3.0 - 3.5]
    # Signal period 1: every accelerator value is exactly 0.
    ac = tavelo.AcceleratorOscillator(1, 2, 1)
    assert feed(ac, [hl(2.0, 0.0), hl(5.0, 3.0), hl(3.0, 3.0)]) == [None, 0.0, 0.0]
    # sma_period 1: the histogram is AO minus the previous AO.
    h = tavelo.AwesomeOscillatorHistogram(1, 2, 1)
    assert feed(h, [hl(2.0, 0.0), hl(5.0, 3.0), hl(3.0, 3.0)]) == [None, None, -0.5 - 1.5]
    assert h.is_ready()
    # Huge prices: the median is taken without overflowing (high + low would).
    m = 1.5e308 * 0.5 + 1.4e308 * 0.5
    got = tavelo.AwesomeOscillator(1, 2).batch([1.5e308, 1.0], [1.4e308, 1.0])
    assert got[1] == 1.0 - (m + 1.0) / 2.0


@pytest.mark.parametrize("cls,args,text", [
    ("AwesomeOscillator", (5, 5), "invalid period: AO fast period must be strictly less than slow"),
    ("AwesomeOscillator", (34, 5), "invalid period: AO fast period must be strictly less than slow"),
    ("AwesomeOscillator", (0, 0), ZERO_TEXT),
    ("AwesomeOscillator", (5, 0), ZERO_TEXT),
    ("AwesomeOscillator", (5, 16_777_217), MAX_TEXT),
    ("AwesomeOscillator", (16_777_217, 16_777_218), MAX_TEXT),
    ("AcceleratorOscillator", (5, 5, 0),
     "invalid period: AO fast period must be strictly less than slow"),
    ("AcceleratorOscillator", (5, 34, 0), ZERO_TEXT),
    ("AcceleratorOscillator", (5, 34, 16_777_217), MAX_TEXT),
    ("AwesomeOscillatorHistogram", (5, 5, 5),
     "invalid period: AwesomeOscillatorHistogram fast must be strictly less than slow"),
    ("AwesomeOscillatorHistogram", (5, 5, 0), ZERO_TEXT),
    ("AwesomeOscillatorHistogram", (5, 16_777_217, 5), MAX_TEXT),
    # The history ring is allocated for sma_period + 1 values: bounded too.
    ("AwesomeOscillatorHistogram", (5, 34, 16_777_217), MAX_TEXT),
    ("AwesomeOscillatorHistogram", (5, 34, 2**64 - 1), MAX_TEXT),
    ("AwesomeOscillatorHistogram", (5, 5, 2**64 - 1),
     "invalid period: AwesomeOscillatorHistogram fast must be strictly less than slow"),
])
def test_awesome_family_constructor_errors(cls, args, text):
    with pytest.raises(ValueError) as e:
        getattr(tavelo, cls)(*args)
    assert str(e.value) == text


def test_awesome_family_bar_checks():
    # A bar whose high equals its low is valid; the column batch checks only
    # finiteness and high >= low.
    assert tavelo.AwesomeOscillator(1, 2).batch([3.0, 3.0], [3.0, 3.0])[1] == 0.0
    ao = tavelo.AwesomeOscillator(1, 3)
    with pytest.raises(ValueError) as e:
        ao.batch([2.0, 2.0, 1.0, 5.0], [1.0, 1.0, 2.0, 4.0])
    assert str(e.value) == HIGH_BELOW_LOW
    assert ao.update(hl(2.0, 1.0)) == 0.0  # the two bars before the bad one were fed
    with pytest.raises(ValueError) as e:
        ao.batch([NAN], [1.0])
    assert str(e.value) == NOT_FINITE


# ---- BalanceOfPower and Qstick


def test_balance_of_power_reference_and_hand_values():
    bars = candles(500, seed=4)
    o, h, l, c = arrays(bars, ("open", "high", "low", "close"))
    got = np.asarray(tavelo.BalanceOfPower().batch(o, h, l, c))
    want = np.where(h - l == 0.0, 0.0, (c - o) / np.where(h - l == 0.0, 1.0, h - l))
    assert [bits(v) for v in got] == [bits(v) for v in want]
    b = tavelo.BalanceOfPower()
    assert not b.is_ready()
    assert b.update((2.0, 2.0, 2.0, 2.0, 0.0, 0)) == 0.0 and b.is_ready()
    assert b.update((1.0, 3.0, 1.0, 3.0, 0.0, 0)) == 1.0
    assert b.update((3.0, 3.0, 1.0, 1.0, 0.0, 0)) == -1.0
    b.reset()
    assert not b.is_ready()
    b.batch([1.0], [2.0], [0.5], [1.5])
    assert b.is_ready()


@pytest.mark.parametrize("n", [1, 10, 25])
def test_qstick_reference(n):
    bars = candles(500, seed=n)
    o, c = arrays(bars, ("open", "close"))
    got = np.asarray(tavelo.Qstick(n).batch(o, c))
    assert np.all(np.isnan(got[:n - 1]))
    np.testing.assert_allclose(got[n - 1:], rolling_mean(c - o, n), rtol=0, atol=1e-12)


def test_qstick_hand_values():
    q = tavelo.Qstick(3)
    assert feed(q, [body(1.0, 2.0), body(2.0, 1.5), body(1.0, 4.0), body(4.0, 4.0)]) == \
        [None, None, (1.0 - 0.5 + 3.0) / 3.0, (-0.5 + 3.0 + 0.0) / 3.0]
    assert feed(tavelo.Qstick(1), [body(1.0, 2.5), body(3.0, 1.0)]) == [1.5, -2.0]
    # A close below the open is a valid bar of the batch; a NaN open is not.
    q = tavelo.Qstick(1)
    assert list(q.batch([3.0], [1.0])) == [-2.0]
    with pytest.raises(ValueError) as e:
        q.batch([1.0, NAN], [2.0, 2.0])
    assert str(e.value) == NOT_FINITE
    assert q.update(body(0.0, 5.0)) == 5.0


# ---- ElderRay


@pytest.mark.parametrize("n", [1, 13, 40])
def test_elder_ray_reference(n):
    bars = candles(500, seed=n)
    h, l, c = arrays(bars, ("high", "low", "close"))
    m = np.asarray(tavelo.ElderRay(n).batch(h, l, c).tolist())
    ema = present(ema_stage(c, n))
    assert np.all(np.isnan(m[:n - 1]))
    np.testing.assert_allclose(m[n - 1:, 0], h[n - 1:] - ema, rtol=0, atol=1e-9)
    np.testing.assert_allclose(m[n - 1:, 1], l[n - 1:] - ema, rtol=0, atol=1e-9)


def test_elder_ray_hand_values():
    e = tavelo.ElderRay(3)
    closes = [1.0, 2.0, 6.0]
    out = feed(e, [(c, c + 1.0, c - 1.0, c, 0.0, 0) for c in closes])
    assert out == [None, None, (7.0 - 3.0, 5.0 - 3.0)] and e.is_ready()
    # Next: fma(0.5, close, 0.5 x 3).
    assert e.update((4.0, 5.0, 2.0, 4.0, 0.0, 0)) == (5.0 - 3.5, 2.0 - 3.5)
    assert tavelo.ElderRay(1).update((9.0, 10.0, 7.0, 9.0, 0.0, 0)) == (1.0, -2.0)
    assert feed(tavelo.ElderRay(2), [(5.0,) * 4 + (0.0, 0)] * 3)[1:] == [(0.0, 0.0)] * 2


@pytest.mark.parametrize("cls", ["IMI", "Qstick", "ElderRay"])
def test_period_errors(cls):
    for period, text in ((0, ZERO_TEXT), (16_777_217, MAX_TEXT)):
        with pytest.raises(ValueError) as e:
            getattr(tavelo, cls)(period)
        assert str(e.value) == text
