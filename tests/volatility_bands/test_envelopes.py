"""Keltner, StarcBands, AtrBands, MaEnvelope, AccelerationBands and
HurstChannel: worked values, NumPy references, the batch contract, the
constructor order and the column checks."""
import math

import numpy as np
import pytest

import tavelo
from bands_data import INF, NAN, bars, columns, walk
from harness import check_batch_equals_update, check_reset_equals_fresh

T = tavelo._tavelo
MULT_TEXT = "multiplier must be greater than zero"
PERIOD_ZERO = "period must be greater than zero"
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
PREFIX = "invalid candle: "
HLC = ("high", "low", "close")

CANDLE_CLASSES = {
    "Keltner": lambda: T.Keltner(8, 5, 1.5),
    "StarcBands": lambda: T.StarcBands(4, 9, 2.0),
    "AtrBands": lambda: T.AtrBands(6, 3.0),
    "AccelerationBands": lambda: T.AccelerationBands(7, 4.0),
    "HurstChannel": lambda: T.HurstChannel(5, 0.5),
}


@pytest.mark.parametrize("name", sorted(CANDLE_CLASSES))
def test_candle_batch_equals_update_and_reset(name):
    make = CANDLE_CLASSES[name]
    bs = bars(250)
    check_batch_equals_update(make, [(b,) for b in bs], lambda a, b: columns(bs[a:b], HLC),
                              width=3, splits=(0.0, 0.35, 1.0))
    check_reset_equals_fresh(make, [(b,) for b in bs], width=3)


@pytest.mark.parametrize("name", sorted(CANDLE_CLASSES))
def test_candle_batch_stops_at_first_bad_bar(name):
    make = CANDLE_CLASSES[name]
    bs = bars(40)
    h, l, c = (list(col) for col in columns(bs, HLC))
    c[25] = h[25] + 1.0
    obj = make()
    with pytest.raises(ValueError) as e:
        obj.batch(h, l, c)
    assert str(e.value) == PREFIX + "high must be >= open and >= close"
    ref = make()
    for b in bs[:25]:
        ref.update(b)
    assert obj.update(bs[30]) == ref.update(bs[30])
    with pytest.raises(ValueError) as e:
        make().batch(h, l[:-1], c)
    assert str(e.value) == "high, low, close must be equal length"
    assert make().batch([], [], []).shape == (0, 3)
    for k, text in ((1, "open, high, low, close must all be finite"), (2, "high must be >= low"),
                    (3, "low must be <= open and <= close")):
        cols = [list(x) for x in columns(bs[:5], HLC)]
        if k == 1:
            cols[0][2] = NAN
        elif k == 2:
            cols[0][2] = cols[1][2] - 1.0
        else:
            cols[2][2] = cols[1][2] - 1.0
        with pytest.raises(ValueError) as e:
            make().batch(*cols)
        assert str(e.value) == PREFIX + text


def wilder(bs, n):
    h, l, c = (np.array(x) for x in columns(bs, HLC))
    prev = np.concatenate([[np.nan], c[:-1]])
    tr = np.fmax(np.fmax(h - l, np.abs(h - prev)), np.abs(l - prev))
    tr[0] = h[0] - l[0]
    atr = np.full(len(c), np.nan)
    atr[n - 1] = tr[:n].mean()
    for i in range(n, len(c)):
        atr[i] = (atr[i - 1] * (n - 1) + tr[i]) / n
    return atr


def sma(x, n):
    out = np.full(len(x), np.nan)
    for i in range(n - 1, len(x)):
        out[i] = np.mean(x[i - n + 1:i + 1])
    return out


def ema(x, n):
    out = np.full(len(x), np.nan)
    a = 2.0 / (n + 1.0)
    out[n - 1] = np.mean(x[:n])
    for i in range(n, len(x)):
        out[i] = a * x[i] + (1 - a) * out[i - 1]
    return out


def reference(name, bs):
    h, l, c = (np.array(x) for x in columns(bs, HLC))
    if name == "Keltner":
        mid, w = ema(c, 8), wilder(bs, 5) * 1.5
    elif name == "StarcBands":
        mid, w = sma(c, 4), wilder(bs, 9) * 2.0
    elif name == "AtrBands":
        atr = wilder(bs, 6)
        mid, w = np.where(np.isnan(atr), np.nan, c), atr * 3.0
    elif name == "HurstChannel":
        mid = sma(c, 5)
        w = np.array([np.nan if i < 4 else (h[i - 4:i + 1].max() - l[i - 4:i + 1].min()) * 0.5
                      for i in range(len(c))])
    else:
        r = (h - l) / (h + l)
        return np.stack([sma(h * (1 + 4.0 * r), 7), sma(c, 7), sma(l * (1 - 4.0 * r), 7)], 1)
    mid = mid + w * 0.0  # no middle line before the width is known
    return np.stack([mid + w, mid, mid - w], 1)


@pytest.mark.parametrize("name", sorted(CANDLE_CLASSES))
def test_against_numpy(name):
    bs = bars(200, seed=4)
    got = np.array(CANDLE_CLASSES[name]().batch(*columns(bs, HLC)).tolist())
    want = reference(name, bs)
    np.testing.assert_array_equal(np.isnan(got), np.isnan(want))
    np.testing.assert_allclose(got, want, rtol=1e-9, atol=1e-9)


def test_warmups():
    bs = bars(30)
    k = T.Keltner()
    answers = [k.update(b) for b in bs[:20]]
    assert answers[:19] == [None] * 19 and answers[19] is not None
    assert k.warmup_period() == 20 and k.is_ready() and k.name() == "KeltnerChannels"
    s = T.StarcBands()
    answers = [s.update(b) for b in bs[:15]]
    assert answers[:14] == [None] * 14 and answers[14][1] == pytest.approx(
        np.mean([b[3] for b in bs[9:15]]), rel=1e-12)
    assert s.warmup_period() == 15
    a = T.AtrBands(1, 3.0)
    h, l, c = 12.0, 9.0, 10.0
    assert a.update((c, h, l, c, 0.0, 0)) == (c + 3 * (h - l), c, c - 3 * (h - l))


def test_hurst_channel_window():
    hc = T.HurstChannel(3, 0.5)
    rows = [hc.update((c, h, l, c, 0.0, 0)) for h, l, c in ((13, 8, 9), (12, 9, 10), (11, 7, 8))]
    assert rows[:2] == [None, None]
    assert rows[2] == (9.0 + 3.0, 9.0, 9.0 - 3.0)
    # the first bar's high has left the window
    assert hc.update((9.0, 9.5, 8.5, 9.0, 0.0, 0)) == (9.0 + 2.5, 9.0, 9.0 - 2.5)
    one = T.HurstChannel(1, 2.0)
    assert one.update((5.0, 6.0, 4.0, 5.0, 0.0, 0)) == (9.0, 5.0, 1.0)


def test_ma_envelope_values():
    e = T.MaEnvelope(2)
    assert e.update(10.0) is None
    assert e.update(20.0) == (15.374999999999998, 15.0, 14.625)
    e = T.MaEnvelope(2)
    e.update(1.0)
    assert e.update(NAN) is None
    assert e.update(2.0) == (1.5374999999999999, 1.5, 1.4625)
    rows = T.MaEnvelope(2).batch([1.0, NAN, 2.0]).tolist()
    assert all(math.isnan(v) for v in rows[0] + rows[1])
    assert rows[2] == [1.5374999999999999, 1.5, 1.4625]
    xs = walk(200)
    check_batch_equals_update(lambda: T.MaEnvelope(6, 0.1), [(x,) for x in xs],
                              lambda a, b: (xs[a:b],), width=3)
    check_reset_equals_fresh(lambda: T.MaEnvelope(6, 0.1), [(x,) for x in xs], width=3)


def test_acceleration_bands_zero_sum_bar():
    a = T.AccelerationBands(1, 4.0)
    assert a.update((0.0, 1.0, -1.0, 0.0, 0.0, 0)) == (1.0, 0.0, -1.0)


def test_acceleration_bands_overflowing_bar_keeps_the_averages_in_step():
    a = T.AccelerationBands(2, 4.0)
    assert a.update((1.0, 2.0, 1.0, 1.5, 0.0, 0)) is None
    # (h - l) / (h + l) overflows: the bar is passed over by all three averages
    assert a.update((0.0, 1.7e308, -1e308, 0.0, 0.0, 0)) is None
    ref = T.AccelerationBands(2, 4.0)
    ref.update((1.0, 2.0, 1.0, 1.5, 0.0, 0))
    bar = (3.0, 4.0, 2.0, 3.0, 0.0, 0)
    assert a.update(bar) == ref.update(bar)


@pytest.mark.parametrize("make, text", [
    (lambda: T.AtrBands(0, -1.0), MULT_TEXT),
    (lambda: T.MaEnvelope(5, 0.0), MULT_TEXT),
    (lambda: T.AccelerationBands(5, NAN), MULT_TEXT),
    (lambda: T.HurstChannel(0, INF), MULT_TEXT),
    (lambda: T.Keltner(0, 0), PERIOD_ZERO),
    (lambda: T.Keltner(5, 0), PERIOD_ZERO),
    (lambda: T.Keltner(16_777_217, 0), MAX_TEXT),
    (lambda: T.StarcBands(6, 16_777_217), MAX_TEXT),
    (lambda: T.StarcBands(0, 15), PERIOD_ZERO),
    (lambda: T.AtrBands(16_777_217), MAX_TEXT),
    (lambda: T.MaEnvelope(0), PERIOD_ZERO),
    (lambda: T.AccelerationBands(16_777_217), MAX_TEXT),
    (lambda: T.HurstChannel(0), PERIOD_ZERO),
])
def test_constructor_order(make, text):
    with pytest.raises(ValueError) as e:
        make()
    assert str(e.value) == text


def test_names():
    assert [c().name() for c in (T.StarcBands, T.AtrBands, T.MaEnvelope, T.AccelerationBands,
                                 T.HurstChannel)] == [
        "StarcBands", "AtrBands", "MaEnvelope", "AccelerationBands", "HurstChannel"]
