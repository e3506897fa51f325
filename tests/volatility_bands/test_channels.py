"""Donchian, FractalChaosBands and VwapStdDevBands: worked values, NumPy
references, the batch contract and the column checks."""
import math

import numpy as np
import pytest

import tavelo
from bands_data import INF, NAN, bars, columns, hl_bar
from harness import check_batch_equals_update, check_period_errors, check_reset_equals_fresh

T = tavelo._tavelo
PREFIX = "invalid candle: "
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"

CLASSES = {
    "Donchian": (lambda: T.Donchian(6), ("high", "low"), 3),
    "FractalChaosBands": (lambda: T.FractalChaosBands(2), ("high", "low"), 2),
    "VwapStdDevBands": (lambda: T.VwapStdDevBands(1.5), ("high", "low", "close", "volume"), 4),
}


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_batch_equals_update_and_reset(name):
    make, cols, width = CLASSES[name]
    bs = [(0.0, 0.0, 0.0, 0.0, 0.0, 0)] * 3 + bars(250)
    if cols == ("high", "low"):  # the column bar enters with open = close = low
        bs = [hl_bar(b[1], b[2]) for b in bs]
    check_batch_equals_update(make, [(b,) for b in bs], lambda a, b: columns(bs[a:b], cols),
                              width=width, splits=(0.0, 0.5, 1.0))
    check_reset_equals_fresh(make, [(b,) for b in bs], width=width)


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_batch_stops_at_first_bad_bar(name):
    make, cols, width = CLASSES[name]
    bs = bars(30)
    data = [list(c) for c in columns(bs, cols)]
    data[1][12] = data[0][12] + 1.0  # low above high
    obj = make()
    with pytest.raises(ValueError) as e:
        obj.batch(*data)
    assert str(e.value) == PREFIX + "high must be >= low"
    ref = make()
    for b in bs[:12]:
        ref.update(b if cols[-1] == "volume" else hl_bar(b[1], b[2]))
    probe = bs[20] if cols[-1] == "volume" else hl_bar(bs[20][1], bs[20][2])
    assert obj.update(probe) == ref.update(probe)
    data = [list(c) for c in columns(bs, cols)]
    data[0][3] = INF
    with pytest.raises(ValueError) as e:
        make().batch(*data)
    assert str(e.value) == PREFIX + "open, high, low, close must all be finite"
    with pytest.raises(ValueError) as e:
        make().batch(*[c[:-1] if i == 1 else c for i, c in enumerate(data)])
    text = ("high, low, close, volume must be equal length" if cols[-1] == "volume"
            else "high and low must be equal length")
    assert str(e.value) == text
    assert make().batch(*[[] for _ in cols]).shape == (0, width)


@pytest.mark.parametrize("k, volume, text", [
    (4, -1.0, "volume must be non-negative"), (4, NAN, "volume must be finite"),
])
def test_vwap_volume_checks(k, volume, text):
    bs = bars(10)
    h, l, c, v = (list(x) for x in columns(bs, ("high", "low", "close", "volume")))
    v[k] = volume
    with pytest.raises(ValueError) as e:
        T.VwapStdDevBands().batch(h, l, c, v)
    assert str(e.value) == PREFIX + text
    c[k], v[k] = h[k] + 1.0, 1.0
    with pytest.raises(ValueError) as e:
        T.VwapStdDevBands().batch(h, l, c, v)
    assert str(e.value) == PREFIX + "high must be >= open and >= close"


def test_donchian_values_and_numpy():
    d = T.Donchian(1)
    assert d.update(hl_bar(5.0, 3.0)) == (5.0, 4.0, 3.0)
    assert d.update(hl_bar(1.7e308, 1.6e308)) == (1.7e308, 1.6499999999999999e308, 1.6e308)
    bs = bars(120)
    n = 9
    got = np.array(T.Donchian(n).batch(*columns(bs, ("high", "low"))).tolist())
    h, l = (np.array(x) for x in columns(bs, ("high", "low")))
    for i in range(len(bs)):
        if i < n - 1:
            assert np.isnan(got[i]).all()
        else:
            up, lo = h[i - n + 1:i + 1].max(), l[i - n + 1:i + 1].min()
            assert tuple(got[i]) == (up, (up + lo) * 0.5, lo)
    assert T.Donchian().name() == "DonchianChannels" and T.Donchian(7).warmup_period() == 7


def test_fractal_values():
    f = T.FractalChaosBands(1)
    assert [f.update(hl_bar(h, l)) for h, l in ((1, 0.5), (3, 0.2), (2, 0.4))] == \
        [None, None, (3.0, 0.2)]
    g = T.FractalChaosBands(1)
    assert [g.update(hl_bar(h, l)) for h, l in ((1, 0.5), (3, 0.2), (3, 0.4))] == [None] * 3
    assert not g.is_ready() and f.is_ready()
    # the bands hold until a new fractal is confirmed
    assert f.update(hl_bar(2.5, 0.45)) == (3.0, 0.2)
    assert T.FractalChaosBands(2).warmup_period() == 5


def numpy_fractals(h, l, k):
    up = lo = None
    out = []
    for i in range(len(h)):
        if i >= 2 * k:
            c = i - k
            others = [j for j in range(i - 2 * k, i + 1) if j != c]
            if all(h[j] < h[c] for j in others):
                up = h[c]
            if all(l[c] < l[j] for j in others):
                lo = l[c]
        out.append((up, lo) if up is not None and lo is not None else (NAN, NAN))
    return out


@pytest.mark.parametrize("k", [1, 2, 4])
def test_fractals_against_reference(k):
    bs = bars(200, seed=k)
    h, l = columns(bs, ("high", "low"))
    got = T.FractalChaosBands(k).batch(h, l).tolist()
    want = numpy_fractals(h, l, k)
    np.testing.assert_array_equal(np.array(got), np.array(want))


def test_vwap_values_and_numpy():
    v = T.VwapStdDevBands(2.0)
    assert v.update((10.0, 10.0, 10.0, 10.0, 1.0, 0)) == (10.0, 10.0, 10.0, 0.0)
    assert v.update((20.0, 20.0, 20.0, 20.0, 1.0, 0)) == (25.0, 15.0, 5.0, 5.0)
    z = T.VwapStdDevBands()
    assert z.update((3.0, 4.0, 2.0, 3.0, 0.0, 0)) is None and not z.is_ready()
    assert z.update((10.0, 10.0, 10.0, 10.0, 2.0, 0)) == (10.0, 10.0, 10.0, 0.0)
    assert z.is_ready()
    bs = bars(150)
    h, l, c, vol = (np.array(x) for x in columns(bs, ("high", "low", "close", "volume")))
    got = np.array(T.VwapStdDevBands(1.5).batch(h, l, c, vol).tolist())
    assert np.isnan(got[0]).all()  # the first bar has no volume
    tp, cv = (h + l + c) / 3, np.cumsum(vol)
    mean = np.cumsum(tp * vol)[1:] / cv[1:]
    sd = np.sqrt(np.maximum(np.cumsum(tp * tp * vol)[1:] / cv[1:] - mean ** 2, 0))
    want = np.stack([mean + 1.5 * sd, mean, mean - 1.5 * sd, sd], 1)
    np.testing.assert_allclose(got[1:], want, rtol=1e-8, atol=1e-6)


@pytest.mark.parametrize("m", [0.0, -0.0, -2.0, NAN, INF])
def test_vwap_multiplier(m):
    with pytest.raises(ValueError) as e:
        T.VwapStdDevBands(m)
    assert str(e.value) == "multiplier must be greater than zero"


@pytest.mark.parametrize("cls", [T.Donchian, T.FractalChaosBands])
def test_period_errors(cls):
    check_period_errors(cls)


def test_fractal_window_stays_within_max_period():
    with pytest.raises(ValueError) as e:
        T.FractalChaosBands(8_388_608)  # 2k + 1 = MAX_PERIOD + 1
    assert str(e.value) == MAX_TEXT
